/*
 * Tables for the pure rules behind the options row: the user-name filter, the conversion of the
 * download limit to whole bytes, and the line after the folder box.
 */
#include "screens/player_options_rules.hpp"

#include <cstdint>
#include <optional>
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
    // The limit of 16 counts kept characters, not typed ones, so leading exclamation marks cost
    // nothing. Bytes of non-ASCII letters are dropped one by one, and the string with a NUL is
    // given its length, as it would otherwise end after "a".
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

TEST(DownloadLimitBytes, ExactlyToTheByteAndNeverDownToNoLimit) {
    struct Case {
        float mib;
        std::optional<std::uint64_t> bytes;
    };
    // 0.3 MiB is 314572.8 bytes, which rounds up to 314573.
    const Case cases[] = {
        {0.0f, 0},         {0.5f, 512u << 10}, {1.0f, 1u << 20}, {20.0f, 20u << 20},
        {0.3f, 314573},    {1e-6f, 1},          // 1.05 bytes: rounded, not to 0
        {1e-7f, std::nullopt},                  // 0.1 byte per second: no rate, and not no limit
        {-1.0f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(download_limit_bytes(c.mib), c.bytes) << c.mib;
}

TEST(PlaytestFolderLine, FreeSpaceOrTheError) {
    EXPECT_EQ(playtest_folder_line(std::nullopt, ""), (PlaytestFolderLine{"", false}));
    EXPECT_EQ(playtest_folder_line(std::uint64_t{3} << 30, ""), (PlaytestFolderLine{"3.0 GiB free", false}));
    // Five bytes are free here, yet the error alone is shown.
    EXPECT_EQ(playtest_folder_line(std::uint64_t{5}, "The folder /nope does not exist"),
              (PlaytestFolderLine{"The folder /nope does not exist", true}));
}

}  // namespace
}  // namespace brenmoor
