// The sync job against the real dev server: clean-up, checks, downloads and their failures.
#include "sync/sync_job.hpp"
#include "worker/worker.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"
#include "lib/blake3_hash.hpp"
#include "lib/json.hpp"
#include "messages/channel.hpp"
#include "sync/sync_cache.hpp"
#include "testing/sync_fixture.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::Json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using testing_support::Files;
using testing_support::pattern_bytes;
using testing_support::SyncAgainstDevServer;

// ---- A first sync and a second one ----

TEST_F(SyncAgainstDevServer, FirstSyncDownloadsEverythingAndASecondOneNothing) {
    // The sizes add up to 7 + 300,000 + 0 = 300,007 bytes, which the status lines below give as
    // 293.0 KiB. The empty file counts as one of the three although it adds no bytes.
    const Files files{{"game.exe", "MZ-game"}, {"data/a.pak", pattern_bytes(300'000, 1)}, {"empty.txt", ""}};
    start(files, "", /*tls=*/true);

    auto manifest = sync();
    ASSERT_TRUE(manifest.ok()) << manifest.error().text();
    EXPECT_EQ(manifest->name, "Alpha");
    EXPECT_EQ(local_files(), files);
    const std::vector<std::string> lines = statuses();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "Fetching manifest…");
    EXPECT_THAT(lines, Contains("Checking 3 files…"));
    EXPECT_THAT(lines, Contains("Downloading 3 file(s), 293.0 KiB"));
    EXPECT_THAT(lines, Contains("Downloading 3/3 files — 293.0 KiB / 293.0 KiB (3 at a time)"));
    EXPECT_EQ(lines.back(), "Sync complete: Alpha");

    // Every file: state 0 first, then 1, then 2.
    std::map<std::string, std::vector<int>> states;
    // States are gathered per path because several files are transferred at a time and their
    // events interleave; only the order within one path is fixed.
    for (const auto& s : file_states()) states[s.path].push_back(static_cast<int>(s.state));
    for (const auto& [path, bytes] : files) EXPECT_THAT(states[path], ElementsAre(0, 1, 2)) << path;

    // The cache is read back from disk, so this also checks that run_sync_job saved it and that it
    // decodes.
    const SyncCache cache = load_sync_cache(cache_file());
    ASSERT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.at("data/a.pak").blake3, hash_bytes(files.at("data/a.pak")));
    EXPECT_EQ(cache.at("data/a.pak").size, 300'000u);

    // The files now agree with their cache entries, so nothing is fetched. The list is exact: with
    // no downloads, download_missing sends "Nothing to download" and no progress line follows.
    ASSERT_TRUE(sync().ok());
    EXPECT_THAT(file_requests(), ElementsAre());
    EXPECT_THAT(statuses(), ElementsAre("Fetching manifest…", "Checking 3 files…", "Nothing to download",
                                        "Sync complete: Alpha"));
}

TEST_F(SyncAgainstDevServer, OneThreadForOneFileAndSixForTen) {
    Files files;
    // Each file has its own size, 1000 + i bytes, so the "1003 B" expected further down can only
    // be f3.bin.
    for (int i = 0; i < 10; ++i) files["f" + std::to_string(i) + ".bin"] = pattern_bytes(1000 + i, i);
    start(files);
    put("f0.bin", files["f0.bin"]);  // already there: hashed, not downloaded
    ASSERT_TRUE(sync().ok());
    for (const auto& line : statuses()) {
        // The slash tells the progress lines ("Downloading 2/9 files") from the opening line
        // ("Downloading 9 file(s), …"), which names no number of transfers at a time.
        if (line.starts_with("Downloading ") && line.find('/') != std::string::npos) {
            EXPECT_THAT(line, HasSubstr("(6 at a time)"));
        }
    }
    // Ten files less f0.bin, whose content the check hashed and found right.
    EXPECT_EQ(file_requests().size(), 9u);

    // With a single file missing, one transfer is enough: the number at a time depends on how many
    // files are to be fetched, not on how many the manifest lists.
    fs::remove(playtest() / "f3.bin");
    ASSERT_TRUE(sync().ok());
    EXPECT_THAT(statuses(), Contains("Downloading 1/1 files — 1003 B / 1003 B (1 at a time)"));
    EXPECT_EQ(local_files(), files);
}

TEST_F(SyncAgainstDevServer, NonAsciiPathsAreRequestedByteWise) {
    start({{"maps/Ünder world.dat", "deep"}});
    ASSERT_TRUE(sync().ok());
    // The Ü is two bytes in UTF-8, C3 and 9C, and each is escaped on its own; the space becomes
    // %20, while the slash stays a separator.
    EXPECT_THAT(file_requests(), ElementsAre("maps/%C3%9Cnder%20world.dat"));
    EXPECT_EQ(local("maps/Ünder world.dat"), "deep");
}

// ---- Clean-up ----

TEST_F(SyncAgainstDevServer, CleanUpDeletesStrayFilesKeepsPreservedOnesAndEmptyFolders) {
    start({{"game.exe", "MZ-game"}, {"data/a.pak", "pak"}}, "saves/*\n*.cfg");
    put("Game.EXE", "old game");               // differs only in case: stray
    put("data/a.pak.ptdl", "half a download");  // a partial download of another file: taken up, found wrong
    put("gone.bin.ptdl", "half a download");    // a partial download of a file no longer in the manifest
    put("saves/slot1.sav", "my save");          // preserved
    put("options.cfg", "fov=90");               // preserved by a bare pattern
    // A folder that is empty from the start, beside one that becomes empty only when stray.txt is
    // deleted. Both have to go, and "old" after them, although it never held a file directly.
    fs::create_directories(playtest() / "old/deeper/still");
    put("old/deeper/stray.txt", "x");

    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local_files(), (Files{{"game.exe", "MZ-game"}, {"data/a.pak", "pak"},
                                    {"saves/slot1.sav", "my save"}, {"options.cfg", "fov=90"}}));
    EXPECT_FALSE(fs::exists(playtest() / "old"));
    const auto lines = statuses();
    EXPECT_THAT(lines, Contains("Deleting Game.EXE"));
    EXPECT_THAT(lines, Contains("Deleting gone.bin.ptdl"));
    // The clean-up sets the partial of a manifest file aside instead of deleting it, and
    // drop_unneeded_partials passes over it because data/a.pak is still to be downloaded. The
    // partial of gone.bin has no manifest file and is an ordinary stray.
    EXPECT_THAT(lines, Not(Contains("Deleting data/a.pak.ptdl")));
    EXPECT_THAT(lines, Contains("Deleting old/deeper/stray.txt"));
    EXPECT_THAT(lines, Contains("Kept 2 preserved file(s)"));
    // The partial is longer than the file: nothing to take up, the file comes whole.
    EXPECT_THAT(file_ranges(), ElementsAre("data/a.pak -", "game.exe -"));
    EXPECT_FALSE(fs::exists(playtest() / "data/a.pak.ptdl"));
}

TEST_F(SyncAgainstDevServer, EmptyManifestEmptiesTheFolderButKeepsIt) {
    // With no manifest files and no preserve patterns, whatever lies in the folder is a stray. The
    // job still runs to its end, as an empty manifest is not an error.
    start({});
    put("a/b/c.txt", "c");
    put("d.txt", "d");
    ASSERT_TRUE(sync().ok());
    EXPECT_TRUE(fs::is_directory(playtest()));
    EXPECT_TRUE(fs::is_empty(playtest()));
    EXPECT_THAT(statuses(), Contains("Nothing to download"));
    EXPECT_EQ(statuses().back(), "Sync complete: Alpha");
}

TEST_F(SyncAgainstDevServer, StrayFileThatCannotBeDeletedEndsTheJobAndKeepsTheCache) {
    start({{"game.exe", "MZ-game"}});
    put("stuck.txt", "stuck");
    // The entry matches no real file, so a cache rewritten by the job would differ from the bytes
    // read on the next line.
    save_sync_cache(cache_file(), {{"game.exe", CacheEntry{1, 2, std::string(64, 'c')}}});
    const std::string cache_before = harness::read_file(cache_file());

    // Root may delete anything in a folder it cannot write to, but not an immutable file.
    const fs::path stuck = playtest() / "stuck.txt";
    // A read-only descriptor is enough here: the flags are inode attributes set through ioctl, not
    // file content.
    const int fd = ::open(stuck.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    bool immutable = false;
    // Some file systems have no inode flags, and setting the immutable one takes a privilege.
    // Either failure leaves `immutable` false, and the test falls back to the folder's
    // permissions.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        immutable = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // Deleting a file needs write permission on its folder, not on the file itself, so the folder
    // is what loses it. Root is not bound by that, hence the skip on the next line.
    if (!immutable) fs::permissions(playtest(), fs::perms::owner_read | fs::perms::owner_exec);
    if (!immutable && ::geteuid() == 0) GTEST_SKIP() << "cannot make a file undeletable here";

    const auto result = sync();
    // The file is made deletable again before the first assertion: a failing ASSERT leaves the
    // test at once, and an immutable file would then stay behind.
    if (immutable) {
        const int undo = ::open(stuck.c_str(), O_RDONLY);
        // `flags` still holds the flags read earlier plus the immutable one, so clearing that
        // single bit restores the file's original set.
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(undo, FS_IOC_SETFLAGS, &flags);
        ::close(undo);
    } else {
        fs::permissions(playtest(), fs::perms::owner_all);
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "deleting stuck.txt: Operation not permitted");
    // clean_up returns at the first file it cannot delete, and run_sync_job passes that error on
    // before it reaches a save, so the cache file keeps its exact bytes.
    EXPECT_EQ(harness::read_file(cache_file()), cache_before);
    // The failed clean-up also comes before the check and the downloads, so the missing game.exe
    // was not fetched.
    EXPECT_FALSE(fs::exists(playtest() / "game.exe"));
}

TEST_F(SyncAgainstDevServer, UnsafeManifestPathsEndTheJobAfterTheCleanUp) {
    start({});
    // One path for each kind of trouble: an empty segment, a leading slash, a "." segment, a
    // backslash, a drive prefix, and ".." segments that climb out of the folder.
    const char* unsafe[] = {"bin//x.dll", "/x.dll", "./x.dll", "bin\\x.dll", "c:x.dll", "a/../../x.dll"};
    for (const char* path : unsafe) {
        // Put back in each round, because the clean-up deletes it although the manifest is
        // refused: run_sync_job checks the paths early but returns their error only after
        // clean_up.
        put("stray.txt", "s");
        // ok.txt is a harmless path listed first. One unsafe entry refuses the whole manifest, so
        // ok.txt must not be requested either.
        const ManifestResponse manifest{"Evil", 1, RoleManifest{"x", {{"ok.txt", std::string(64, 'a'), 1},
                                                                      {path, std::string(64, 'a'), 1}}, {}}};
        // The manifest is a canned reply, so its paths and digests need not belong to files the
        // server has.
        control({{"cmd", "reply"}, {"path", "/api/playtests/alpha/manifest"}, {"status", 200},
                 {"headers", Json::object()}, {"body", encode_text(manifest)}});
        const auto result = sync();
        ASSERT_FALSE(result.ok()) << path;
        EXPECT_EQ(result.error().text(), std::string("unsafe path in manifest: ") + path);
        EXPECT_FALSE(fs::exists(playtest() / "stray.txt")) << path;
        EXPECT_FALSE(fs::exists(cache_file())) << path;
        EXPECT_THAT(file_requests(), ElementsAre()) << path;
    }
}

// ---- Links are never followed ----

// Every entry under `root` (links not followed): files with their bytes, folders as "/", links as
// "-> target".
Files snapshot(const fs::path& root) {
    Files out;
    // The iterator does not descend into linked folders unless asked to, so what lies behind a
    // link is not listed.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).generic_string();
        // The link test has to come first: is_directory() follows links, so a link to a folder
        // would otherwise be recorded as a plain folder and its target lost.
        if (entry.is_symlink()) {
            out[relative] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            out[relative] = "/";
        } else {
            out[relative] = harness::read_file(entry.path());
        }
    }
    return out;
}

TEST_F(SyncAgainstDevServer, LinksAreLeftAsTheyAreAndNothingIsWrittenThroughThem) {
    struct Case {
        const char* name;
        const char* preserve;
        std::vector<std::pair<std::string, std::string>> links;  // in the playtest folder -> outside
        const char* error;                                        // empty: the sync succeeds
    };
    // In the first five cases no manifest file has to be read or written through the link, so the
    // sync succeeds. In the last two a link stands at a manifest path or at a folder on its way;
    // check_file reports that file as not present without reading it, and the download then
    // refuses to write there.
    const Case cases[] = {
        {"folder link holding a stray file", "", {{"Saved", "saves"}}, ""},
        {"preserved folder link", "Saved/*", {{"Saved", "saves"}}, ""},
        {"link to an empty folder", "", {{"Mods", "empty"}}, ""},
        {"file link", "", {{"notes.txt", "victim.txt"}}, ""},
        {"link at the temporary name", "", {{"game.exe.ptdl", "victim.txt"}}, ""},
        {"link on the way to a manifest path", "", {{"data", "saves"}}, "downloading data/a.pak: {dir}/data is a link; nothing is written through it"},
        {"link at a manifest path", "", {{"game.exe", "victim.txt"}}, "downloading game.exe: {dir}/game.exe is a link; nothing is written through it"},
    };
    for (const auto& c : cases) {
        start({{"game.exe", "MZ-game"}, {"data/a.pak", "pak"}}, c.preserve);
        const fs::path outside = dir_.path / "outside";
        ASSERT_TRUE(harness::write_file(outside, "victim.txt", "outside bytes").ok());
        ASSERT_TRUE(harness::write_file(outside, "saves/slot1.sav", "a save").ok());
        ASSERT_TRUE(harness::write_file(outside, "saves/deep/slot2.sav", "another").ok());
        fs::create_directories(outside / "empty");
        fs::create_directories(playtest());
        for (const auto& [link, target] : c.links) fs::create_symlink(outside / target, playtest() / link);
        // Taken after the links are made and before the sync, so any file written, changed or
        // deleted outside the playtest folder shows up as a difference.
        const Files before = snapshot(outside);

        const auto result = sync();
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(result.ok()) << c.name << ": " << result.error().text();
            EXPECT_EQ(harness::read_file(playtest() / "data/a.pak"), "pak") << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            std::string expected = c.error;
            // The folder is known only at run time, so the five characters "{dir}" stand for it in
            // the table. Each non-empty error must contain them: otherwise find() returns npos and
            // replace() throws.
            expected.replace(expected.find("{dir}"), 5, playtest().string());
            EXPECT_EQ(result.error().text(), expected) << c.name;
        }
        EXPECT_EQ(snapshot(outside), before) << c.name;
        for (const auto& [link, target] : c.links) {
            if (std::string(link).ends_with(".ptdl")) continue;  // replaced by the download, never followed
            EXPECT_TRUE(fs::is_symlink(playtest() / link)) << c.name << ": " << link;
            EXPECT_EQ(fs::read_symlink(playtest() / link), outside / target) << c.name;
        }
        // symlink_status looks at the name itself, so a leftover link would count as existing even
        // if its target were gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(playtest() / "game.exe.ptdl"))) << c.name;
    }
}

TEST_F(SyncAgainstDevServer, FolderSwappedForALinkAfterTheScanIsNotWrittenThrough) {
    // Six small files hold the six download threads while the test swaps "data" for a link; the
    // largest file, data/z.bin, is written only afterwards.
    Files files{{"data/z.bin", pattern_bytes(50'000, 7)}};
    for (int i = 0; i < 6; ++i) files["f" + std::to_string(i) + ".txt"] = "small " + std::to_string(i);
    start(files);
    // This makes "data" a real folder when the scan runs, so the link set holds no link there and
    // the swap must be noticed by the download itself. Three bytes against 50,000 also make sure
    // that the file needs downloading.
    put("data/z.bin", "old");
    // Stalled until the swap is done, however long this thread takes to get there.
    for (int i = 0; i < 6; ++i) file_fault("f" + std::to_string(i) + ".txt", {{"stall_after", 0}, {"stall_ms", 60'000}});
    const fs::path outside = dir_.path / "outside";
    ASSERT_TRUE(harness::write_file(outside, "z.bin", "outside bytes").ok());

    auto [sender, receiver] = make_channel<BackendEvent>();
    // Written by the job's thread and read here only after join(), which orders the two accesses,
    // so no lock is needed.
    std::optional<Result<SyncedFiles>> result;
    std::jthread job([&, sender = sender] { result = run_sync_job(SyncJob{"alpha", playtest_paths_of(playtest()), http_, sync_report_to(sender, "alpha"), {}}); });
    bool downloading = false;
    // Polls every 5 ms and gives up after about 10 seconds of sleeping, so a job that never
    // reaches its downloads fails the test instead of hanging it.
    for (int waited = 0; !downloading && waited < 10'000; waited += 5) {
        for (const auto& e : receiver.drain()) {
            // download_missing sends this line after the folder scan and the check are over, so a
            // swap made once it is seen falls in the gap the test is about. Seven is the six small
            // files plus data/z.bin.
            if (const auto* s = std::get_if<event::Status>(&e)) downloading |= s->text.starts_with("Downloading 7 file(s)");
        }
        if (!downloading) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(downloading);
    // The real folder is moved aside rather than deleted, and a link takes its name. The folder it
    // points to holds a z.bin too, so a download that followed the link would overwrite that file
    // and change the snapshot below.
    fs::rename(playtest() / "data", dir_.path / "data-moved");
    fs::create_symlink(outside, playtest() / "data");
    // Released only now, so the small files held their transfers during the whole swap.
    control({{"cmd", "release_stalls"}});
    job.join();

    ASSERT_TRUE(result && !result->ok());
    EXPECT_EQ(result->error().text(),
              "downloading data/z.bin: " + (playtest() / "data").string() + " is a link; nothing is written through it");
    EXPECT_EQ(snapshot(outside), (Files{{"z.bin", "outside bytes"}}));
    EXPECT_TRUE(fs::is_symlink(playtest() / "data"));
}

TEST_F(SyncAgainstDevServer, BodyLongerThanTheManifestSizeIsNotWrittenPastIt) {
    const std::string bytes = pattern_bytes(300'000, 5);
    start({{"game.pak", bytes}});
    // The digest is the true one for all 300,000 bytes and only the size is wrong, so the transfer
    // has to be ended by the length: the body passes 1000 bytes long before a digest could be
    // compared.
    const ManifestResponse manifest{"Alpha", 1, RoleManifest{"x", {{"game.pak", hash_bytes(bytes), 1000}}, {}}};
    control({{"cmd", "reply"}, {"path", "/api/playtests/alpha/manifest"}, {"status", 200},
             {"headers", Json::object()}, {"body", encode_text(manifest)}});
    const auto result = sync();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "downloading game.pak: hash mismatch for " + (playtest() / "game.pak").string() +
                                         ": expected " + hash_bytes(bytes) + ", got a body longer than 1000 bytes");
    EXPECT_FALSE(fs::exists(playtest() / "game.pak"));
    // No partial is left either, so the next sync has nothing from the overlong body to take up.
    EXPECT_FALSE(fs::exists(playtest() / "game.pak.ptdl"));
}

TEST_F(SyncAgainstDevServer, RepeatedAndDeviceNamesEndTheJobBeforeAnyDownload) {
    start({});
    // The first list repeats a path, so two entries would claim one file. In the second, "aux" is
    // a reserved device name on Windows, even with an extension; it is refused on this platform as
    // well. The offending path comes last in both, which is why paths.back() names it in the
    // expected error.
    const std::vector<std::vector<std::string>> manifests{{"ok.txt", "dup.txt", "dup.txt"}, {"ok.txt", "bin/aux.dll"}};
    for (const auto& paths : manifests) {
        std::vector<FileEntry> entries;
        for (const auto& path : paths) entries.push_back({path, std::string(64, 'a'), 1});
        const ManifestResponse manifest{"Evil", 1, RoleManifest{"x", entries, {}}};
        control({{"cmd", "reply"}, {"path", "/api/playtests/alpha/manifest"}, {"status", 200},
                 {"headers", Json::object()}, {"body", encode_text(manifest)}});
        const auto result = sync();
        ASSERT_FALSE(result.ok()) << paths.back();
        EXPECT_EQ(result.error().text(), "unsafe path in manifest: " + paths.back());
        EXPECT_THAT(file_requests(), ElementsAre()) << paths.back();
    }
}

// ---- Checks against the cache ----

TEST_F(SyncAgainstDevServer, PreservedManifestFileIsNeverRehashedOrReplaced) {
    start({{"settings.ini", "server default"}}, "*.ini");
    // Its length differs from the server's version, so without the preserve pattern the size alone
    // would have it replaced.
    put("settings.ini", "the player's own, longer settings");
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local("settings.ini"), "the player's own, longer settings");
    EXPECT_THAT(file_requests(), ElementsAre());
    // A preserved file that exists is accepted without hashing, so the check has no digest to
    // record and makes no entry.
    EXPECT_FALSE(load_sync_cache(cache_file()).contains("settings.ini"));

    fs::remove(playtest() / "settings.ini");  // downloaded once when missing
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local("settings.ini"), "server default");
}

TEST_F(SyncAgainstDevServer, CacheHitWithAStaleDigestIsDownloadedWithoutHashing) {
    const std::string bytes = pattern_bytes(5000, 7);
    start({{"a.bin", bytes}});
    ASSERT_TRUE(sync().ok());
    SyncCache cache = load_sync_cache(cache_file());
    // Size and modification time still match the file, so the check trusts the entry and compares
    // its digest with the manifest's. They differ, and the file counts as not present although its
    // bytes are right.
    cache.at("a.bin").blake3 = std::string(64, 'f');  // the file itself is right
    save_sync_cache(cache_file(), cache);

    ASSERT_TRUE(sync().ok());
    EXPECT_THAT(file_requests(), ElementsAre("a.bin"));  // hashing would have found it present
    // The finished download brings a new entry, which replaces the altered one.
    EXPECT_EQ(load_sync_cache(cache_file()).at("a.bin").blake3, hash_bytes(bytes));
}

TEST_F(SyncAgainstDevServer, TouchedFileIsHashedOnceAndItsEntryRenewed) {
    const std::string bytes = pattern_bytes(5000, 8);
    start({{"a.bin", bytes}});
    ASSERT_TRUE(sync().ok());
    // Moved back by whole hours from its own time, so the cached seconds shift by exactly as much.
    const fs::path file = playtest() / "a.bin";
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(48));
    const std::uint64_t before = load_sync_cache(cache_file()).at("a.bin").mtime;

    ASSERT_TRUE(sync().ok());
    EXPECT_THAT(file_requests(), ElementsAre());
    const CacheEntry renewed = load_sync_cache(cache_file()).at("a.bin");
    // The cache keeps times in whole seconds, so 48 hours appear as 48 * 3600 = 172,800. The new
    // time also shows that check_file's fresh entry was saved although nothing was downloaded.
    EXPECT_EQ(renewed.mtime + 48 * 3600, before);
    EXPECT_EQ(renewed.blake3, hash_bytes(bytes));

    // Garbage of the same size is hashed, found wrong and replaced.
    put("a.bin", std::string(5000, 'x'));
    ASSERT_TRUE(sync().ok());
    // Writing the garbage gave the file a new time, so its entry no longer vouches for it. The
    // size still fits, which leaves the digest to reveal the damage.
    EXPECT_THAT(file_requests(), ElementsAre("a.bin"));
    EXPECT_EQ(local("a.bin"), bytes);
}

TEST_F(SyncAgainstDevServer, WrongSizeIsDownloadedAndCorruptCacheIsReplaced) {
    start({{"a.bin", "right"}});
    put("a.bin", "wrong size");
    // The JSON breaks off in the middle of an entry. load_sync_cache turns that into an empty
    // cache instead of an error, so the sync goes on as if there had been no cache file.
    ASSERT_TRUE(harness::write_file(cache_file().parent_path(), cache_file().filename().string(), "{\"a.bin\": {\"size\": 1").ok());
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local("a.bin"), "right");
    EXPECT_EQ(load_sync_cache(cache_file()).size(), 1u);
}

// A damaged file whose cache entry still vouches for it (same size, time put back) and a missing
// one: a verify repairs exactly those two, and drops the entries of files that are not there.
TEST_F(SyncAgainstDevServer, VerifyRepairsWhatTheCacheHidesAndRewritesTheCache) {
    const Files files{{"a.bin", pattern_bytes(4000, 1)}, {"b.bin", pattern_bytes(3000, 2)}, {"c.txt", "intact"}};
    start(files);
    ASSERT_TRUE(sync().ok());
    const fs::path damaged = playtest() / "a.bin";
    const auto stamp = fs::last_write_time(damaged);
    put("a.bin", std::string(4000, 'x'));
    // With the old time and size back in place the cache entry fits again, so an ordinary sync
    // would take the damaged file for intact.
    fs::last_write_time(damaged, stamp);
    fs::remove(playtest() / "b.bin");
    SyncCache cache = load_sync_cache(cache_file());
    // An entry for a file that is neither in the manifest nor on disk. An ordinary sync has no
    // stray to delete for it and would keep it; a verify starts from an empty cache and so loses
    // it.
    cache["gone.bin"] = CacheEntry{1, 1, std::string(64, '0')};
    save_sync_cache(cache_file(), cache);

    auto verified = verify();
    ASSERT_TRUE(verified.ok()) << verified.error().text();
    // The damaged a.bin and the missing b.bin. The count is taken from the downloads planned after
    // the check, so the intact c.txt is not in it.
    EXPECT_EQ(verified->fetched, 2u);
    EXPECT_THAT(file_requests(), ::testing::UnorderedElementsAre("a.bin", "b.bin"));
    EXPECT_EQ(local_files(), files);
    EXPECT_EQ(statuses().back(), "Verified 3 files: 2 repaired");
    const SyncCache rewritten = load_sync_cache(cache_file());
    // One entry comes from hashing c.txt and two from the downloads.
    EXPECT_EQ(rewritten.size(), 3u) << "entries of files that are not there are gone";
    EXPECT_EQ(rewritten.at("a.bin").blake3, hash_bytes(files.at("a.bin")));

    verified = verify();
    ASSERT_TRUE(verified.ok());
    EXPECT_THAT(file_requests(), ElementsAre());
    EXPECT_EQ(statuses().back(), "Verified 3 files: all intact");
}

// ---- Failures while downloading ----

// A file that exists in an old version locally, with a newer one on the server.
struct Failure {
    const char* name;
    Json fault;
    // An empty text matches any error, for the cases where the wording of the broken connection is
    // left open.
    const char* error;  // what the error text contains
};

TEST_F(SyncAgainstDevServer, FailedDownloadChangesNoFinalFileAndReportsOneError) {
    const std::string fresh = pattern_bytes(400'000, 3);
    const std::string old_version = pattern_bytes(1000, 4);
    start({{"a-small.txt", "small"}, {"z-big.bin", fresh}});
    const Failure failures[] = {
        {"digest mismatch", {{"corrupt_offset", 123'456}}, "hash mismatch for "},
        {"body cut short", {{"truncate_after", 200'000}}, ""},
        {"server error", {{"status", 503}, {"body", "try later"}}, "503 Service Unavailable: try later"},
        {"dropped at once", {{"truncate_after", 0}}, ""},
    };
    for (const auto& f : failures) {
        // Each round starts without folder, cache or faults from the round before, so a file or
        // partial left by one failure cannot change the outcome of the next.
        fs::remove_all(playtest());
        fs::remove(cache_file());
        put("z-big.bin", old_version);
        control({{"cmd", "clear_faults"}});
        file_fault("z-big.bin", f.fault);

        const auto result = sync();
        ASSERT_FALSE(result.ok()) << f.name;
        EXPECT_THAT(result.error().text(), HasSubstr("downloading z-big.bin: ")) << f.name;
        EXPECT_THAT(result.error().text(), HasSubstr(f.error)) << f.name;
        // The new bytes go to the partial file and take the final name only once verified, so the
        // old version outlives each of these failures.
        EXPECT_EQ(local("z-big.bin"), old_version) << f.name;
        EXPECT_EQ(local("a-small.txt"), "small") << f.name;  // the other thread finishes its file
        EXPECT_TRUE(load_sync_cache(cache_file()).contains("a-small.txt")) << f.name;
        EXPECT_FALSE(load_sync_cache(cache_file()).contains("z-big.bin")) << f.name;
        EXPECT_THAT(statuses(), Not(Contains("Sync complete: Alpha"))) << f.name;
        // Here the body arrived in full but wrong, so resuming from it could not help and the
        // partial must be gone. The other cases make no claim about theirs.
        if (std::string(f.name) == "digest mismatch") {
            EXPECT_FALSE(fs::exists(playtest() / "z-big.bin.ptdl"));
        }
        std::vector<int> big_states;
        for (const auto& s : file_states()) {
            if (s.path == "z-big.bin") big_states.push_back(static_cast<int>(s.state));
        }
        // Not present at the start, then downloading, then back to not present: a failed file must
        // not stay shown as in progress.
        EXPECT_THAT(big_states, ElementsAre(0, 1, 0)) << f.name;
    }

    control({{"cmd", "clear_faults"}});
    ASSERT_TRUE(sync().ok());  // the next sync repairs everything, leftovers included
    EXPECT_EQ(local_files(), (Files{{"a-small.txt", "small"}, {"z-big.bin", fresh}}));
}

TEST_F(SyncAgainstDevServer, TwoFailuresGiveOneErrorAndFinishedFilesKeepTheirEntries) {
    Files files;
    for (int i = 0; i < 10; ++i) files["f" + std::to_string(i) + ".bin"] = pattern_bytes(20'000 + i, 20 + i);
    start(files);
    file_fault("f8.bin", {{"status", 500}, {"body", "eight"}});
    file_fault("f9.bin", {{"status", 500}, {"body", "nine"}});
    const auto result = sync();
    ASSERT_FALSE(result.ok());
    // The two bad files are transferred at the same time, so either may fail first; the pattern
    // accepts both, but only one error.
    EXPECT_THAT(result.error().text(), testing::MatchesRegex("downloading f[89]\\.bin: 500 Internal Server Error: (eight|nine)"));
    const SyncCache cache = load_sync_cache(cache_file());
    // How many of the other files finish before the failure is a matter of timing. What must hold
    // is that a file standing at its final name is whole and has its cache entry.
    for (const auto& [path, bytes] : files) {
        if (fs::exists(playtest() / path)) {
            EXPECT_EQ(local(path), bytes) << path;
            EXPECT_TRUE(cache.contains(path)) << path;
        }
    }
    for (const auto& line : statuses()) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex("^Downloading (\\d+)/(\\d+) files"))) {
            // The files done may reach the total but not pass it, even when failures and finished
            // files are counted from several threads.
            EXPECT_LE(std::stoi(m[1]), std::stoi(m[2])) << line;
        }
    }
}

// A download cut at byte N keeps the old file and leaves the first N bytes as the partial
// download; the next sync asks for the rest only and ends with the verified new file.
TEST_F(SyncAgainstDevServer, CutAtAnyByteLeavesTheOldFileAndAPartialThatTheNextSyncTakesUp) {
    const std::string fresh = pattern_bytes(600'000, 11);
    const std::string old_version = pattern_bytes(600'000, 12);  // same size: hashed, found wrong
    start({{"game.pak", fresh}});
    const fs::path partial = playtest() / "game.pak.ptdl";
    // The cuts cover no byte at all, a single byte, both sides of 64 KiB (65,535 and 65,536), 256
    // KiB, and one byte short of the whole file.
    for (const std::uint64_t n : {0ull, 1ull, 65'535ull, 65'536ull, 262'144ull, 599'999ull}) {
        SCOPED_TRACE(n);
        put("game.pak", old_version);
        fs::remove(partial);
        fs::remove(cache_file());  // the old file may get the new one's time: hashed, not trusted
        control({{"cmd", "clear_faults"}});
        file_fault("game.pak", {{"truncate_after", n}});
        ASSERT_FALSE(sync().ok());
        EXPECT_EQ(local("game.pak"), old_version);
        // The partial must be an exact beginning of the new file, as the next sync appends to it.
        // A missing or extra byte would shift everything after it and fail the digest.
        EXPECT_EQ(harness::read_file(partial), fresh.substr(0, n));

        control({{"cmd", "clear_faults"}});
        ASSERT_TRUE(sync().ok());
        EXPECT_EQ(local("game.pak"), fresh);
        EXPECT_FALSE(fs::exists(partial));
        // Only the missing bytes were asked for (an empty partial is nothing to take up).
        EXPECT_THAT(file_ranges(), ElementsAre(n == 0 ? "game.pak -" : "game.pak bytes=" + std::to_string(n) + "-"));
    }
}

// A partial that cannot be taken up as it is still ends with the verified new file: one from an
// older build of the file (its digest then fails, and the file comes whole once more in the same
// sync), and any partial when the server ignores the range (its whole answer replaces it).
TEST_F(SyncAgainstDevServer, APartialThatIsNotTheFilesStartCostsOneWholeDownloadAtMost) {
    const std::string fresh = pattern_bytes(300'000, 21);
    const std::string older = pattern_bytes(300'000, 22);
    start({{"game.pak", fresh}});
    struct Case {
        const char* name;
        std::string partial;
        bool ignore_range;
        std::vector<std::string> requests;
    };
    // In the first case the rest is asked for from byte 100,000, the digest fails, and a second
    // request brings the whole file; the whole request stands first in the list although it is
    // sent second. In the other two the server answers the range request with the full body, so
    // one request is enough whatever the partial held.
    const Case cases[] = {
        {"older build", older.substr(0, 100'000), false, {"game.pak -", "game.pak bytes=100000-"}},
        {"no range support", fresh.substr(0, 100'000), true, {"game.pak bytes=100000-"}},
        {"no range support, older build", older.substr(0, 100'000), true, {"game.pak bytes=100000-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(playtest() / "game.pak");
        put("game.pak.ptdl", c.partial);
        control({{"cmd", "clear_faults"}});
        if (c.ignore_range) file_fault("game.pak", {{"ignore_range", true}});
        const auto result = sync();
        ASSERT_TRUE(result.ok()) << result.error().text();
        EXPECT_EQ(local("game.pak"), fresh);
        EXPECT_FALSE(fs::exists(playtest() / "game.pak.ptdl"));
        EXPECT_EQ(file_ranges(), c.requests);
        // Even when bytes are fetched twice, the final line counts the file once: 300,000 bytes
        // are 293.0 KiB.
        EXPECT_THAT(statuses(), Contains("Downloading 1/1 files — 293.0 KiB / 293.0 KiB (1 at a time)"));
    }
}

// A download that lasts: once half a second of it is known, each progress line is followed by the
// rate and the time left; the progress line itself stays as it is.
TEST_F(SyncAgainstDevServer, ProgressLinesOfALongerDownloadAreFollowedByTheSpeed) {
    start({{"slow.bin", pattern_bytes(300'000, 3)}});
    // The pause of 700 ms after a third of the file makes the transfer outlast the half second
    // needed before a rate is shown.
    file_fault("slow.bin", {{"stall_after", 100'000}, {"stall_ms", 700}});
    ASSERT_TRUE(sync().ok());
    const std::vector<std::string> lines = statuses_with_speeds();
    EXPECT_THAT(lines, Contains(testing::MatchesRegex(
                           "Downloading [01]/1 files — [0-9.]+ KiB / 293.0 KiB \\(1 at a time\\) \\| "
                           "[0-9.]+ (B|KiB|MiB)/s, ([0-9]+ s left|almost done)")));
    // The first progress line comes before anything has been measured, so it has no speed after
    // it.
    EXPECT_THAT(lines, Contains("Downloading 0/1 files — 0 B / 293.0 KiB (1 at a time)"));
}

// ---- Stop ----

// Stopped when the k-th file is verified while the server holds back the first file after
// 50,000 bytes: the stop ends that transfer at once, every file that arrived is whole and keeps
// its cache entry, nothing half-written is in place, what the held-back file received stays as
// its partial download, and the next sync downloads only what is missing, the rest of the
// held-back file from where its partial ends.
TEST_F(SyncAgainstDevServer, AStoppedSyncKeepsWhatArrivedAndTheNextOneFetchesTheRest) {
    Files files;
    for (int i = 0; i < 8; ++i) files["f" + std::to_string(i) + ".bin"] = pattern_bytes(150'000 + 1'000 * i, i);
    start(files);
    const fs::path partial = playtest() / "f0.bin.ptdl";
    // f0.bin is held back, so at most seven of the eight files can arrive before the stop: the
    // rounds stop after the first, in the middle, and after the last that can.
    for (const int k : {1, 4, 7}) {
        SCOPED_TRACE(k);
        fs::remove_all(playtest());
        fs::remove(cache_file());
        control({{"cmd", "clear_faults"}});
        file_fault("f0.bin", {{"stall_after", 50'000}, {"stall_ms", 20'000}});
        std::stop_source stop;
        std::atomic<int> arrived{0};
        const auto started = std::chrono::steady_clock::now();
        const auto stopped = sync_with_stop(stop, [&](const BackendEvent& e) {
            const auto* s = std::get_if<event::FileState>(&e);
            // The folder starts empty, so Present is reported for finished downloads only, not by
            // the check. Comparing with == asks for the stop once, at the k-th file; later
            // arrivals count past it.
            if (s != nullptr && s->state == FileSyncState::Present && ++arrived == k) stop.request_stop();
        });
        // Well below the 20 second stall, so a stop that waited for the held-back transfer would
        // fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        ASSERT_FALSE(stopped.ok());
        // The interrupted transfer ends with an error of its own; run_sync_job saves the cache and
        // then returns this text in its place, because a stop was requested.
        EXPECT_EQ(stopped.error().text(), "Sync stopped");
        EXPECT_THAT(statuses(), Not(Contains(HasSubstr("Sync complete"))));

        const SyncCache cache = load_sync_cache(cache_file());
        std::vector<std::string> missing;
        for (const auto& [path, bytes] : files) {
            if (fs::exists(playtest() / path)) {
                EXPECT_TRUE(local(path) == bytes) << path << " is not whole";
                EXPECT_TRUE(cache.contains(path)) << path;
            } else {
                missing.push_back(path);
            }
        }
        // At least k, not exactly k, because other transfers may finish between the k-th file and
        // the moment the stop takes hold.
        EXPECT_GE(files.size() - missing.size(), static_cast<std::size_t>(k));
        EXPECT_EQ(missing.front(), "f0.bin");
        const std::string received = harness::read_file(partial);
        // How much of f0.bin had arrived depends on timing, so only the upper bound is fixed; the
        // next check makes sure that it is the file's true beginning.
        EXPECT_LE(received.size(), 50'000u);
        EXPECT_TRUE(files["f0.bin"].starts_with(received));

        control({{"cmd", "clear_faults"}});
        ASSERT_TRUE(sync().ok());
        for (const auto& [path, bytes] : files) EXPECT_TRUE(local(path) == bytes) << path;
        EXPECT_EQ(file_requests(), missing);
        // If the stop came before any byte of f0.bin was stored, there is nothing to resume and
        // the file is asked for whole.
        EXPECT_THAT(file_ranges(), Contains(received.empty() ? std::string("f0.bin -")
                                                             : "f0.bin bytes=" + std::to_string(received.size()) + "-"));
    }
}

TEST_F(SyncAgainstDevServer, ManifestFailuresLeaveFolderAndCacheAlone) {
    start({{"a.txt", "a"}});
    put("stray.txt", "s");
    const auto unknown = sync("nope");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().text(), "404 Not Found: unknown playtest");

    // This is valid JSON with a number where the name should be text, so the request succeeds and
    // it is the decoding that fails.
    control({{"cmd", "reply"}, {"path", "/api/playtests/alpha/manifest"}, {"status", 200},
             {"headers", Json::object()}, {"body", "{\"name\": 3}"}});
    const auto undecodable = sync();
    ASSERT_FALSE(undecodable.ok());
    EXPECT_THAT(undecodable.error().text(), HasSubstr("decoding the response from " + server_.url +
                                                      "/api/playtests/alpha/manifest: "));
    // run_sync_job returns a manifest error before clean_up: without a manifest it cannot tell
    // which files are strays, so it must delete none.
    EXPECT_EQ(local("stray.txt"), "s");
    EXPECT_FALSE(fs::exists(cache_file()));
}

TEST_F(SyncAgainstDevServer, HundredThousandEntriesOfEmptyFiles) {
    start({});
    const std::string empty_digest = hash_bytes("");
    ManifestResponse manifest{"Many", 1, {}};
    for (int i = 0; i < 100'000; ++i) {
        // The files spread over 100 folders of 1000 each; number 7 lands in d7 as f7, the file
        // removed further down.
        const std::string path = "d" + std::to_string(i % 100) + "/f" + std::to_string(i);
        manifest.manifest.files.push_back({path, empty_digest, 0});
        put(path, "");
    }
    control({{"cmd", "reply"}, {"path", "/api/playtests/alpha/manifest"}, {"status", 200},
             {"headers", Json::object()}, {"body", encode_text(manifest)}});
    const auto result = sync();
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_THAT(statuses(), Contains("Nothing to download"));
    // There was no cache to go by, so each entry comes from hashing a file during the check, which
    // stores its results from several threads.
    EXPECT_EQ(load_sync_cache(cache_file()).size(), 100'000u);

    fs::remove(playtest() / "d7/f7");
    ASSERT_FALSE(sync().ok());  // the dev server has no such file to give
    EXPECT_THAT(statuses(), Contains("Downloading 1 file(s), 0 B"));
    // The missing file keeps its old entry: outside a verify, entries are dropped along with
    // deleted strays, not for files that are absent.
    EXPECT_EQ(load_sync_cache(cache_file()).size(), 100'000u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// These macros come from GCC; Clang's way of telling is asked for in the next branch.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// __has_feature is used in a nested condition because a compiler without it cannot parse the call,
// even behind a defined() test on the same line.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST_F(SyncAgainstDevServer, LargeFileBeyondFourGibibytes) {
    if (kSanitized) GTEST_SKIP() << "streams, writes and hashes 4 GiB: left to the plain build";
    start({{"small.txt", "s"}});
    // A sparse file on the server's side; the playtest is rebuilt to include it.
    const fs::path big = data_ / "alpha" / "huge.bin";
    {
        std::FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Extending the file writes no data, so the server's copy takes almost no disk space. The
        // size is 4,294,979,641 bytes; cut to 32 bits it would be 12,345, so a narrow counter
        // anywhere on the way would show. The ll suffix is needed because 4 << 30 does not fit an
        // int.
        ASSERT_EQ(::ftruncate(::fileno(f), (4ll << 30) + 12345), 0);
        std::fclose(f);
    }
    // The rebuild goes through a context with an administrator's session of its own, leaving the
    // fixture's http_ and its settings as they are for the sync.
    auto admin = std::make_shared<SharedSettings>();
    admin->value.server_url = server_.url;
    admin->value.session_token = "admin-token";
    auto admin_http = make_http_context(admin);
    ASSERT_TRUE(admin_http.ok());
    HttpRequest rebuild = build_request(*admin_http, HttpMethod::Post, "/api/admin/playtests/alpha/rebuild");
    ASSERT_TRUE(send_and_read(*admin_http, rebuild).ok());
    // The sync must not start before the rebuild is done, or its manifest might not list huge.bin
    // yet.
    control({{"cmd", "wait_builds"}});

    const auto result = sync();
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(fs::file_size(playtest() / "huge.bin"), (4ull << 30) + 12345);
    // Checked apart from the size on disk, since the cache entry passes through JSON and has to
    // keep all the digits there too.
    EXPECT_EQ(load_sync_cache(cache_file()).at("huge.bin").size, (4ull << 30) + 12345);
    fs::remove(playtest() / "huge.bin");
}

}  // namespace
}  // namespace brenmoor
