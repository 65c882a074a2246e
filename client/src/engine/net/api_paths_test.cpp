/*
 * Checks the two encoders on single bytes and separators, then a sample of finished paths to show
 * that the encoding is applied where text is inserted.
 */
#include "net/api_paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brenmoor {
namespace {

TEST(FilePathEncoding, EncodesEveryOtherByteInUpperCaseHex) {
    // Ü is two bytes in UTF-8, C3 and 9C, and each gets its own %XX.
    EXPECT_EQ(encode_file_path("maps/Ünder world.dat"), "maps/%C3%9Cnder%20world.dat");
    EXPECT_EQ(encode_file_path("Az09-._~/x"), "Az09-._~/x");
    EXPECT_EQ(encode_file_path("a+b?c#d%e&f=g"), "a%2Bb%3Fc%23d%25e%26f%3Dg");
    EXPECT_EQ(encode_file_path(std::string("\xff\x01", 2)), "%FF%01");
    EXPECT_EQ(encode_path_segment("alpha/../x y"), "alpha%2F..%2Fx%20y");
}

TEST(ApiPaths, SlugsAndFilePathsAreEncodedWhereTheyAreSpliced) {
    EXPECT_EQ(api::manifest("a/b c"), "/api/playtests/a%2Fb%20c/manifest");
    EXPECT_EQ(api::playtest_file("alpha", "maps/x y.dat"), "/api/playtests/alpha/files/maps/x%20y.dat");
    // The encoded slash keeps ../x one segment instead of a step up the path.
    EXPECT_EQ(api::admin_playtest_state("../x"), "/api/admin/playtests/..%2Fx/state");
    EXPECT_EQ(api::admin_user_ban(7, false), "/api/admin/users/7/unban");
    EXPECT_EQ(api::admin_guild_channels(5), "/api/admin/discord/guilds/5/channels");
}

}  // namespace
}  // namespace brenmoor
