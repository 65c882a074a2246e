// What the library does to whole folders, on the platform's own file operations (these run under
// Wine too): removal that keeps saves, a move by rename or by a copy proved by digest, a file
// cloned or copied from another playtest's folder, and the checks of a playtest folder.
#include "sync/library_files.hpp"

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/blake3_hash.hpp"
#include "lib/files.hpp"
#include "sync/delta_download.hpp"
#include "sync/local_files.hpp"
#include "scratch_dir.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::read_file;
using harness::ScratchDir;

// The parent folders are created first, so a test can name a file at any depth of an empty scratch
// folder.
void put(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    harness::write_file(file, bytes);
}

// A playtest folder of three files, a save among them, and its cache beside it.
PlaytestPaths sample_playtest(const fs::path& root) {
    const PlaytestPaths paths = playtest_paths_of(root / "alpha");
    put(paths.playtest_dir / "game.exe", "game");
    put(paths.playtest_dir / "data" / "map.pak", std::string(300'000, 'm'));
    put(paths.playtest_dir / "saves" / "slot1.sav", "level 7");
    put(paths.cache_file, "{}");
    return paths;
}

TEST(LibraryFiles, RemovalKeepsTheSavesUnlessAskedAndTakesTheCache) {
    ScratchDir dir;
    const PlaytestPaths paths = sample_playtest(dir.path);
    auto kept = remove_playtest_files(paths, {"saves"}, false);  // as the manifest gives its patterns
    ASSERT_TRUE(kept.ok()) << kept.error().text();
    // The two are game.exe and data/map.pak. The cache file goes as well but is not in the count,
    // and the save is counted under `kept`.
    EXPECT_EQ(kept->files, 2u);
    EXPECT_EQ(kept->kept, 1u);
    EXPECT_FALSE(kept->folder_gone);
    EXPECT_EQ(read_file(paths.playtest_dir / "saves" / "slot1.sav"), "level 7");
    // The data folder went once it was empty, while the playtest folder stays because
    // saves/slot1.sav is still in it.
    EXPECT_FALSE(fs::exists(paths.playtest_dir / "data"));
    EXPECT_FALSE(fs::exists(paths.cache_file));

    // The same folder again, now holding the save alone. The cache file went with the first call,
    // so a missing cache must not make a removal fail.
    auto all = remove_playtest_files(paths, {"saves"}, true);
    ASSERT_TRUE(all.ok()) << all.error().text();
    EXPECT_TRUE(all->folder_gone);
    EXPECT_FALSE(fs::exists(paths.playtest_dir));
}

TEST(LibraryFiles, AMoveByRenameOrByCopyBringsEveryFileWithItsTime) {
    for (const bool copy : {false, true}) {
        // Each pass needs its own scratch folder: the move takes the source away, and a target
        // left by the rename pass would make the copy pass fail.
        ScratchDir dir;
        const PlaytestPaths from = sample_playtest(dir / "old");
        // Thirty hours back, so a copy that merely kept the time of its own writing would not
        // match.
        const auto time = fs::last_write_time(from.playtest_dir / "data" / "map.pak") - std::chrono::hours(30);
        fs::last_write_time(from.playtest_dir / "data" / "map.pak", time);
        // Nothing has created the "new" folder, so the move itself has to provide the parent of
        // its target.
        const PlaytestPaths to = playtest_paths_of(dir / "new" / "alpha");
        // The progress function is empty, and calling an empty std::function throws, so the move
        // must test it first. A default stop token never reports a stop.
        auto moved = move_playtest_folder(from, to, {}, {}, copy);
        ASSERT_TRUE(moved.ok()) << moved.error().text();
        EXPECT_EQ(*moved, copy ? MoveHow::Copied : MoveHow::Renamed);
        EXPECT_EQ(read_file(to.playtest_dir / "saves" / "slot1.sav"), "level 7");
        EXPECT_EQ(read_file(to.playtest_dir / "data" / "map.pak"), std::string(300'000, 'm'));
        // Whole seconds, as the cache keeps them.
        EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(fs::last_write_time(to.playtest_dir / "data" / "map.pak")),
                  std::chrono::floor<std::chrono::seconds>(time))
            << "the cache's times still hold";
        EXPECT_EQ(read_file(to.cache_file), "{}");
        EXPECT_FALSE(fs::exists(from.playtest_dir));
        EXPECT_FALSE(fs::exists(from.cache_file));
    }
}

TEST(LibraryFiles, AMoveNeverReplacesAFolderAndAStoppedCopyLeavesNothingBehind) {
    ScratchDir dir;
    const PlaytestPaths from = sample_playtest(dir / "old");
    const PlaytestPaths to = playtest_paths_of(dir / "new" / "alpha");
    // This file makes the target exist, and its bytes show afterwards that the refused move wrote
    // nothing over it.
    put(to.playtest_dir / "theirs.txt", "theirs");
    auto refused = move_playtest_folder(from, to, {}, {}, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), path_text(to.playtest_dir) + " already exists");
    EXPECT_EQ(read_file(to.playtest_dir / "theirs.txt"), "theirs");

    // With the target still there, the next move would fail because of it and the stop would go
    // untested.
    fs::remove_all(to.playtest_dir);
    std::stop_source stop;
    // The stop is requested before the call, and `copy` is true so that the files are copied even
    // where a rename would do.
    stop.request_stop();
    auto stopped = move_playtest_folder(from, to, {}, stop.get_token(), true);
    ASSERT_FALSE(stopped.ok());
    EXPECT_FALSE(fs::exists(to.playtest_dir));
    EXPECT_EQ(read_file(from.playtest_dir / "saves" / "slot1.sav"), "level 7");
}

// Cloned where the file system shares extents, copied elsewhere: either way verified.
TEST(LibraryFiles, AFileOfAnotherPlaytestIsClonedOrCopiedAndVerified) {
    ScratchDir dir;
    const std::string bytes(200'000, 'c');
    put(dir / "lender" / "Content" / "game.pak", bytes);
    // The entry carries the manifest's name, digest and size. The lender has the same bytes at
    // Content/game.pak, so the two paths need not agree.
    const FileEntry file{"game.pak", hash_bytes(bytes), bytes.size()};
    const fs::path target = dir / "playtest";
    fs::create_directories(target);
    std::int64_t told = 0;
    const ByteSink on_bytes = [&](std::int64_t n, bool) { told += n; };
    auto copied = copy_local_file(dir / "lender", "Content/game.pak", target, file, target / "game.pak", on_bytes, {});
    ASSERT_TRUE(copied.ok()) << copied.error().text();
    EXPECT_EQ(*copied, DeltaResult::Done);
    EXPECT_EQ(read_file(target / "game.pak"), bytes);
    // The reported bytes add up to the file's size, 200,000, whether the file was cloned or
    // copied. This is checked before the next call, which shares the same counter.
    EXPECT_EQ(told, static_cast<std::int64_t>(bytes.size()));

    // Other bytes under that digest are not taken: the file is left to download.
    put(dir / "lender" / "Content" / "other.pak", std::string(200'000, 'x'));
    // The lender's other.pak is also 200,000 bytes long, so the size cannot tell them apart and
    // the digest has to.
    const FileEntry wanted{"second.pak", hash_bytes(bytes), bytes.size()};
    auto refused = copy_local_file(dir / "lender", "Content/other.pak", target, wanted, target / "second.pak", on_bytes, {});
    // A mismatch is not an error: the call succeeds and its value, Unavailable, says that this
    // source cannot provide the file.
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(*refused, DeltaResult::Unavailable);
    EXPECT_FALSE(fs::exists(target / "second.pak"));
    // Neither the finished name nor the partial one may remain, or a later sync could find the
    // wrong bytes there.
    EXPECT_FALSE(fs::exists(target / "second.pak.ptdl"));
}

TEST(LibraryFiles, APlaytestFolderMustExistAndItsFreeSpaceIsKnown) {
    ScratchDir dir;
    auto free = check_library_root(dir.path, false);
    ASSERT_TRUE(free.ok()) << free.error().text();
    EXPECT_GT(*free, 0u);
    // Whatever the check does to learn about the folder, it leaves nothing in it.
    EXPECT_TRUE(fs::is_empty(dir.path));
    EXPECT_EQ(free_space_at(dir.path).has_value(), true);

    auto missing = check_library_root(dir / "nowhere", false);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "The folder " + path_text(dir / "nowhere") + " does not exist");
    // With `true` a folder that does not exist yet is accepted; the same call with `false` fails,
    // as above.
    EXPECT_TRUE(check_library_root(dir / "playtests", true).ok()) << "the default folder comes with the first sync";
}

}  // namespace
}  // namespace brenmoor
