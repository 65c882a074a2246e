#include "screens/fonts.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brenmoor {
namespace {

struct UiTextCase {
    const char* name;
    // A std::string, so that a case can carry a NUL inside its text by giving the length.
    std::string input;
    std::string expected;
};

TEST(UiText, MapsWideSymbolsToStandInsAndLeavesTheRest) {
    // Some literals are split before a "b" because a hex escape takes every hex digit that
    // follows: "\x84b" would be read as one escape.
    const UiTextCase cases[] = {
        {"empty", "", ""},
        {"plain text", "Start Playtest", "Start Playtest"},
        {"save", "\xF0\x9F\x92\xBE Save", "\xEE\x80\x80 Save"},
        {"remove", "\xF0\x9F\x97\x91 Remove", "\xEE\x80\x81 Remove"},
        {"refresh", "\xF0\x9F\x94\x84 Check every member now", "\xEE\x80\x82 Check every member now"},
        {"several, back to back", "a\xF0\x9F\x92\xBE\xF0\x9F\x94\x84" "b\xF0\x9F\x97\x91",
         "a\xEE\x80\x80\xEE\x80\x82" "b\xEE\x80\x81"},
        {"symbols below U+FFFF stay", "\xE2\x8F\xB6 \xE2\x8F\xB7 \xE2\x9C\x94 \xE2\x9E\x95 \xE2\x9F\xB3",
         "\xE2\x8F\xB6 \xE2\x8F\xB7 \xE2\x9C\x94 \xE2\x9E\x95 \xE2\x9F\xB3"},
        {"other emoji stay", "\xF0\x9F\x98\x80 hi", "\xF0\x9F\x98\x80 hi"},
        {"presentation selector dropped", "\xE2\x9C\x8F\xEF\xB8\x8F Edit", "\xE2\x9C\x8F Edit"},
        {"cut-off sequence at the end stays", "x\xF0\x9F\x92", "x\xF0\x9F\x92"},
        {"cut-off selector at the end stays", "x\xEF\xB8", "x\xEF\xB8"},
        {"embedded NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const UiTextCase& c : cases) {
        // EXPECT lets the remaining cases run after a failure, and the name tells which one
        // failed.
        EXPECT_EQ(ui_text(c.input), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace brenmoor
