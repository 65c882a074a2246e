/*
 * Pins down where the playtest folder and the sync cache live: side by side, directly under the
 * working directory by default, or under whatever directory the caller names.
 */
#include "sync/playtest_dir.hpp"

#include <filesystem>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

namespace fs = std::filesystem;

TEST(PlaytestPaths, BothSitInTheCurrentWorkingDirectory) {
    const fs::path cwd = fs::current_path();
    auto paths = locate_playtest_paths();
    ASSERT_TRUE(paths.ok()) << paths.error().text();
    EXPECT_EQ(paths->playtest_dir, cwd / "playtest");
    EXPECT_EQ(paths->cache_file, cwd / "sync-cache.json");
}

TEST(PlaytestPaths, UnderAGivenDirectory) {
    // The expectations compare paths only; nothing here creates /srv/client.
    const PlaytestPaths paths = playtest_paths_in(fs::path("/srv/client"));
    EXPECT_EQ(paths.playtest_dir, fs::path("/srv/client/playtest"));
    EXPECT_EQ(paths.cache_file, fs::path("/srv/client/sync-cache.json"));
}

}  // namespace
}  // namespace brenmoor
