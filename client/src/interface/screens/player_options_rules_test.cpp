/*
 * Runs filter_username over a table of typed and kept names, covering dropped characters, the
 * 16-character cap and an embedded null.
 */
#include "screens/player_options_rules.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

TEST(FilterUsername, Table) {
    struct Case {
        std::string typed;
        std::string kept;
    };
    // In the fifth row the marks do not count towards 16: a to p stay, qr goes.
    const std::vector<Case> cases = {
        {"", ""},
        {"Bob the 2nd!", "Bobthe2nd"},
        {"under_score_9", "under_score_9"},
        {"abcdefghijklmnopqrst", "abcdefghijklmnop"},
        {"!!!abcdefghijklmnop!!!qr", "abcdefghijklmnop"},
        {"\xc3\x9c" "n\xc3\xaf" "code \xc3\x91" "ame!", "ncodeame"},
        {"-./:@[`{", ""},
        {std::string("a\0b", 3), "ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(filter_username(c.typed), c.kept) << c.typed;
}

}  // namespace
}  // namespace brenmoor
