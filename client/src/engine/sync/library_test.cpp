// The library's record and rules: where a playtest's folder and cache are, which slugs may name
// a folder, and what a record that does not decode gives.
#include "sync/library.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "lib/files.hpp"
#include "scratch_dir.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::ScratchDir;
using harness::write_file;

TEST(Library, TheRecordAndTheDefaultRootSitInTheWorkingDirectory) {
    const fs::path cwd = fs::current_path();
    auto location = locate_library();
    ASSERT_TRUE(location.ok()) << location.error().text();
    EXPECT_EQ(location->record_file(), cwd / "library.json");
    // An empty root stands for the default, "playtests" in the working directory, and a relative
    // one such as "games" is resolved against that directory too.
    EXPECT_EQ(library_root(*location, ""), cwd / "playtests");
    EXPECT_EQ(library_root(*location, "games"), cwd / "games");
    const fs::path big = fs::temp_directory_path() / "big" / "playtests";  // absolute on every platform
    const std::string big_text = path_text(big);
    EXPECT_EQ(library_root(*location, big_text), big);
    // A trailing slash or a "." component must not give a different root, as paths are compared by
    // their components.
    EXPECT_EQ(library_root(*location, big_text + "/"), big);
    EXPECT_EQ(library_root(*location, path_text(big.parent_path() / "." / "playtests")), big);
    // The override wins over the root passed in, even an absolute one, and is resolved against the
    // working directory when relative.
    location->root_override = "elsewhere";
    EXPECT_EQ(library_root(*location, big_text), cwd / "elsewhere");
}

TEST(Library, EachPlaytestHasAFolderWithItsCacheBesideIt) {
    // Beta was synced to a folder outside the root used below, which shows whether the recorded
    // folder or the root decides.
    const std::vector<InstalledPlaytest> installed{{"beta", "Beta", 5, "/mnt/old/beta", {}}};
    auto alpha = playtest_paths_for(installed, "/srv/playtests", "alpha");
    ASSERT_TRUE(alpha.ok());
    EXPECT_EQ(alpha->playtest_dir, fs::path("/srv/playtests/alpha"));
    // The cache is named after the folder and sits beside it, so it is not among the playtest's
    // own files.
    EXPECT_EQ(alpha->cache_file, fs::path("/srv/playtests/alpha.sync-cache.json"));
    // An installed playtest stays where it was synced, whatever the root is now.
    auto beta = playtest_paths_for(installed, "/srv/playtests", "beta");
    ASSERT_TRUE(beta.ok());
    EXPECT_EQ(beta->playtest_dir, fs::path("/mnt/old/beta"));
    // The cache goes by the recorded folder as well: it is looked for in /mnt/old, not under the
    // current root.
    EXPECT_EQ(beta->cache_file, fs::path("/mnt/old/beta.sync-cache.json"));
    // Joined to the root, this slug would give /srv/playtests/../x, which is /srv/x and outside
    // the library.
    auto unsafe = playtest_paths_for(installed, "/srv/playtests", "../x");
    ASSERT_FALSE(unsafe.ok());
    EXPECT_EQ(unsafe.error().text(), "the playtest ../x has no safe folder name");
}

TEST(Library, OnlySafeFolderNamesAreSlugs) {
    for (const char* slug : {"alpha", "alpha-test-2", "a_b", "0"}) EXPECT_TRUE(is_library_slug(slug)) << slug;
    // A slug "a.sync-cache.json" would give a folder with the very name of playtest a's cache
    // file. Separators and dot names would lead to another folder.
    for (const char* slug : {"", "..", ".", "a/b", "a\\b", "Alpha", "con:", "a b", "a.sync-cache.json", "é"}) {
        EXPECT_FALSE(is_library_slug(slug)) << slug;
    }
    // The length limit at its edge: 100 characters pass and 101 do not.
    EXPECT_TRUE(is_library_slug(std::string(100, 'a')));
    EXPECT_FALSE(is_library_slug(std::string(101, 'a')));
}

TEST(Library, TheRecordRoundTripsAndBadRecordsAreEmpty) {
    ScratchDir dir;
    const fs::path other = fs::temp_directory_path() / "other" / "beta";
    // Alpha lies under the record's own folder and beta outside it, so both a relative and an
    // absolute folder are written. The quotes in alpha's name must survive the JSON.
    const std::vector<InstalledPlaytest> installed{
        {"alpha", "Alpha \"1\"", 1700000000, dir / "playtests" / "alpha", {"saves/", "*.cfg"}},
        {"beta", "Beta", 0, other, {}, true},
    };
    ASSERT_TRUE(save_library(dir / "library.json", installed).ok());
    EXPECT_EQ(load_library(dir / "library.json"), installed);
    // A folder in the working directory is recorded relative to it: a copied client folder finds
    // its own playtests, not the original's.
    EXPECT_NE(harness::read_file(dir / "library.json").find(R"("folder":"playtests/alpha")"), std::string::npos);
    // The copied record is read from another folder: alpha resolves to playtests/alpha under the
    // copy, while beta keeps its absolute path.
    ScratchDir copy;
    fs::copy(dir / "library.json", copy / "library.json");
    EXPECT_EQ(load_library(copy / "library.json")[0].folder, copy / "playtests" / "alpha");
    EXPECT_EQ(load_library(copy / "library.json")[1].folder, other);

    // The last text is valid JSON with a list of playtests, but its one entry has no name,
    // timestamp or folder. None of these may throw or give a partial entry.
    for (const char* bad : {"", "{", "[]", R"({"playtests":{}})", R"({"playtests":[{"slug":"a"}]})"}) {
        write_file(dir / "library.json", bad);
        EXPECT_TRUE(load_library(dir / "library.json").empty()) << bad;
    }
    // An entry that names no safe folder is left out; the others stay.
    write_file(dir / "library.json",
               R"({"playtests":[{"slug":"../up","name":"x","timestamp":1,"folder":"/"},)"
               R"({"slug":"ok","name":"Ok","timestamp":2,"folder":"/p/ok"}]})");
    const auto kept = load_library(dir / "library.json");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].slug, "ok");
    // A record that does not exist reads as an empty one, not as an error.
    EXPECT_TRUE(load_library(dir / "missing.json").empty());
}

TEST(Library, RecordingReplacesTheEntryOfItsSlug) {
    std::vector<InstalledPlaytest> installed;
    record_installed(installed, {"alpha", "Alpha", 1, "/p/alpha", {}});
    record_installed(installed, {"beta", "Beta", 2, "/p/beta", {}});
    // Alpha again with a later timestamp: the entry is replaced where it stands, so the list keeps
    // two entries and alpha stays first.
    record_installed(installed, {"alpha", "Alpha", 3, "/p/alpha", {}});
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[0].timestamp, 3u);
    // Entries are forgotten by slug, and the rest move up: beta is now at index 0.
    forget_installed(installed, "alpha");
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].slug, "beta");
}

}  // namespace
}  // namespace brenmoor
