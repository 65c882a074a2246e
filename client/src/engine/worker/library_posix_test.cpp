// The playtest library against the dev server, through the jobs both front ends run: playtests
// side by side, each in its own folder, lending each other their files, an older client's single
// folder taken up, removal with and without saves, and the disk space check before any write.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"
#include "lib/files.hpp"
#include "sync/library.hpp"
#include "sync/sync_cache.hpp"
#include "testing/sync_fixture.hpp"
#include "worker/jobs.hpp"

namespace brenmoor::testing_support {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Adds the jobs' view to the dev server fixture: a context to run them with, a sync that starts
// from an empty request log, and sorted requests to compare. Tests use two playtests side by side
// or the fixture's single one, alpha.
class LibraryAgainstDevServer : public SyncAgainstDevServer {
protected:
    // The jobs' context for this client folder (client.ini and library.json there).
    JobContext context() {
        // Each call makes new settings and does not read client.ini, so a value that one job
        // stored in its settings is absent from the next context. Tests that depend on such a
        // value keep one context for all their jobs.
        auto settings = std::make_shared<SharedSettings>();
        settings->value.path = client_ / "client.ini";
        settings->value.server_url = server_.url;
        settings->value.session_token = "guest-token";
        auto http = make_http_context(settings);
        EXPECT_TRUE(http.ok());
        // The empty stop token belongs to no stop source, so these jobs are never stopped unless a
        // test puts in a token of its own.
        return JobContext{*http, LibraryLocation{client_, {}}, {}};
    }

    Result<SyncedPlaytest> sync_playtest(const std::string& slug, SyncMode mode = SyncMode::Sync) {
        // Cleared before the sync, so requests() afterwards lists that sync alone. Tests that call
        // sync_and_remember directly have to clear the log themselves.
        control({{"cmd", "clear_requests"}});
        return sync_and_remember(context(), slug, SyncReport{}, mode);
    }

    // The file requests since the last sync, "{slug} {path} {Range}" ("-" without a range).
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (const auto& r : file_requests_of_every_playtest()) out.push_back(r.slug + " " + r.path + " " + r.range);
        // Sorted so that the order in which files were requested does not affect a comparison.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The default place only: a playtest that was moved, or synced with another folder set, is not
    // found here.
    fs::path folder_of(const std::string& slug) const { return client_ / "playtests" / slug; }
    std::string read(const std::string& slug, const std::string& relative) const {
        return harness::read_file(folder_of(slug) / relative);
    }
};

// Both playtests have a game.exe with different bytes, so a shared folder or a mixed-up cache
// would show at once as wrong contents or as an extra download.
TEST_F(LibraryAgainstDevServer, PlaytestsSideBySideKeepTheirFilesAndSaves) {
    start_serving({{"a", "Alpha", {{"game.exe", "alpha game"}, {"data/a.pak", pattern_bytes(5000, 1)}}, "saves/"},
                   {"b", "Beta", {{"game.exe", "beta game"}, {"data/b.pak", pattern_bytes(7000, 2)}}}});
    ASSERT_TRUE(sync_playtest("a").ok());
    ASSERT_TRUE(harness::write_file(folder_of("a"), "saves/slot1.sav", "level 7").ok());

    ASSERT_TRUE(sync_playtest("b").ok());
    EXPECT_EQ(read("b", "game.exe"), "beta game");
    EXPECT_EQ(read("a", "saves/slot1.sav"), "level 7");
    EXPECT_EQ(read("a", "game.exe"), "alpha game");

    // Back to the first: nothing to fetch, the save as it was.
    ASSERT_TRUE(sync_playtest("a").ok());
    EXPECT_THAT(requests(), IsEmpty());
    EXPECT_EQ(read("a", "saves/slot1.sav"), "level 7");

    // A verify of one leaves the other alone, even a file that is not its own.
    ASSERT_TRUE(harness::write_file(folder_of("a"), "stray.txt", "mine").ok());
    ASSERT_TRUE(sync_playtest("b", SyncMode::Verify).ok());
    EXPECT_EQ(read("a", "stray.txt"), "mine");
    EXPECT_EQ(read("a", "saves/slot1.sav"), "level 7");

    // The Files list of a card shows what that playtest's own folder holds, by its cache.
    const auto a_files = sync_playtest("a");
    ASSERT_TRUE(a_files.ok());
    const std::vector<FileEntry>& listed = a_files->manifest.manifest.files;
    // Both listed files match their cache entries at this point; stray.txt is not in the list and
    // could not be counted.
    EXPECT_EQ(present_files(context(), "a", listed).size(), 2u);
    // "changed" has 7 bytes where the cache entry says 10, so the entry no longer fits the file
    // and game.exe drops out without being hashed.
    ASSERT_TRUE(harness::write_file(folder_of("a"), "game.exe", "changed").ok());
    const auto still = present_files(context(), "a", listed);
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(still[0].path, "data/a.pak");
    // No playtest of this slug is installed: the answer is an empty list, not a failure.
    EXPECT_TRUE(present_files(context(), "gamma", listed).empty());
    // Puts game.exe back to its 10 bytes, which the size expected below counts on.
    ASSERT_TRUE(sync_playtest("a").ok());

    const auto installed = installed_playtests(context());
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[0].playtest.slug, "a");
    EXPECT_EQ(installed[0].playtest.name, "Alpha");
    EXPECT_EQ(installed[0].playtest.folder, folder_of("a"));
    EXPECT_EQ(installed[0].size, 10u + 5000u + 7u) << "its own sync took its stray file, kept its save";
    EXPECT_EQ(installed[1].playtest.slug, "b");
    // The cache lies beside the playtest's folder, not in it, so it is neither part of the size
    // nor a stray file for the sync to clear.
    EXPECT_TRUE(fs::exists(client_ / "playtests" / "a.sync-cache.json"));
    EXPECT_FALSE(fs::exists(folder_of("a") / "a.sync-cache.json"));
}

// The same 64 MiB file has another path in each playtest. It is found by its digest, so only the
// small file that main does not hold is requested.
TEST_F(LibraryAgainstDevServer, AFileAnotherPlaytestHoldsIsCopiedNotDownloaded) {
    const std::string shared = pattern_bytes(64u << 20, 3);
    start_serving({{"main", "Main", {{"game.pak", shared}, {"main.txt", "main"}}},
                   {"branch", "Branch", {{"Content/game.pak", shared}, {"branch.txt", "branch"}}}});
    ASSERT_TRUE(sync_playtest("main").ok());
    ASSERT_TRUE(sync_playtest("branch").ok());
    EXPECT_THAT(requests(), ElementsAre("branch branch.txt -"));
    EXPECT_EQ(read("branch", "Content/game.pak"), shared);
    EXPECT_EQ(read("main", "game.pak"), shared);
}

TEST_F(LibraryAgainstDevServer, AFileChangedOnABranchGoesAsADeltaAgainstTheOtherPlaytest) {
    const std::string original = pattern_bytes(3u << 20, 4);
    std::string changed = original;
    // XOR with a value other than 0 changes each of the 100 bytes, one MiB into the file. The
    // length stays 3 MiB, so only the contents tell the two builds apart.
    for (std::size_t i = 0; i < 100; ++i) changed[(1u << 20) + i] ^= 0x5a;
    start_serving({{"main", "Main", {{"data.pak", original}}}, {"branch", "Branch", {{"data.pak", changed}}}});
    ASSERT_TRUE(sync_playtest("main").ok());
    ASSERT_TRUE(sync_playtest("branch").ok());
    const auto asked = requests();
    // The loop below would pass on an empty list without checking a thing, so there must be at
    // least one request. Each has to carry a range: a line ending in "-" alone would mean that the
    // whole file was asked for.
    ASSERT_FALSE(asked.empty());
    for (const std::string& line : asked) EXPECT_THAT(line, ::testing::StartsWith("branch data.pak bytes=")) << line;
    EXPECT_EQ(read("branch", "data.pak"), changed);
    EXPECT_EQ(read("main", "data.pak"), original) << "the lender is never written";
}

TEST_F(LibraryAgainstDevServer, AnOlderClientsFolderIsTakenUpWithoutAFileRequested) {
    start({{"game.exe", "alpha game"}, {"saves/keep.sav", "x"}}, "saves/");
    // What an older client left: one folder, its cache, and client.ini naming the playtest.
    ASSERT_TRUE(sync().ok());
    // A normal sync made the files and a matching cache; the two renames turn them into the old
    // layout, with one folder and one cache that carry no slug in their names.
    fs::rename(playtest(), client_ / "playtest");
    fs::rename(cache_file(), client_ / "sync-cache.json");
    ASSERT_TRUE(harness::write_file(client_, "client.ini",
                                    "[client]\r\nsynced_playtest=Alpha\r\nsynced_slug=alpha\r\nsynced_timestamp=1\r\n")
                    .ok());
    auto loaded = load_settings(client_ / "client.ini");
    ASSERT_TRUE(loaded.ok());
    // The context does not read client.ini, so the slug and the name loaded from it are copied
    // into its settings by hand.
    JobContext job = context();
    (void)change_settings(job.http.settings, [&](ClientSettings& s) {
        s.synced_slug = loaded->synced_slug;
        s.synced_playtest = loaded->synced_playtest;
        return false;
    });

    // The slug is known, so the folder is taken up in this one call, without asking for the list.
    const AdoptOutcome adopted = adopt_old_folder(job);
    ASSERT_TRUE(std::holds_alternative<AdoptDone>(adopted));
    EXPECT_EQ(std::get<AdoptDone>(adopted).text, "Moved the old playtest folder to " + path_text(playtest()));
    EXPECT_FALSE(fs::exists(client_ / "playtest"));
    EXPECT_EQ(local("saves/keep.sav"), "x");
    // The cache has to move along with the files and take the playtest's name. It is what lets the
    // next sync recognise them, and that sync is expected to request nothing.
    EXPECT_TRUE(fs::exists(cache_file()));

    control({{"cmd", "clear_requests"}});
    ASSERT_TRUE(sync_and_remember(job, "alpha", SyncReport{}).ok());
    EXPECT_THAT(requests(), IsEmpty());
    // The old folder is gone after the first call, so a second one finds nothing to do and can be
    // made at any start.
    EXPECT_TRUE(std::holds_alternative<AdoptNothing>(adopt_old_folder(job)));
}

// With a name but no slug the work is split: the first call hands back the name, the caller looks
// it up in the list, and the second call finishes with the slug or with none.
TEST_F(LibraryAgainstDevServer, AnOlderClientsFolderKnownByNameWaitsForTheList) {
    start({{"game.exe", "alpha game"}});
    ASSERT_TRUE(harness::write_file(client_ / "playtest", "game.exe", "alpha game").ok());
    JobContext job = context();
    (void)change_settings(job.http.settings, [](ClientSettings& s) {
        s.synced_playtest = "Alpha";
        return false;
    });
    const AdoptOutcome waiting = adopt_old_folder(job);
    ASSERT_TRUE(std::holds_alternative<AdoptNeedsList>(waiting));
    EXPECT_EQ(std::get<AdoptNeedsList>(waiting).name, "Alpha");

    const std::vector<PlaytestSummary> list{{"alpha", "Alpha", PlaytestState::Open, BuildStatus::Ready, 1},
                                            {"twin", "Twin", PlaytestState::Open, BuildStatus::Ready, 1}};
    EXPECT_EQ(slug_named(list, "Alpha"), "alpha");
    EXPECT_EQ(slug_named(list, "Nobody"), std::nullopt);
    // The same entry twice stands for two playtests of one name.
    const std::vector<PlaytestSummary> twice{list[1], list[1]};
    EXPECT_EQ(slug_named(twice, "Twin"), std::nullopt) << "two of that name: neither is guessed";

    // Without a slug the folder stays where it is, and this is no final answer: the call further
    // down, with the slug, still takes it up.
    const AdoptDone unmatched = adopt_old_folder_as(job, std::nullopt);
    EXPECT_EQ(unmatched.text, "The old playtest folder was left where it is: no listed playtest is named Alpha");
    EXPECT_TRUE(fs::exists(client_ / "playtest" / "game.exe"));

    const AdoptDone matched = adopt_old_folder_as(job, slug_named(list, "Alpha"));
    EXPECT_TRUE(matched.adopted);
    EXPECT_EQ(local("game.exe"), "alpha game");
}

// Both the old folder and the new place hold a file. They are not merged, and neither is replaced:
// the call reports why it left the old one alone, and both files are read again to show it.
TEST_F(LibraryAgainstDevServer, AnOlderClientsFolderIsNeverMovedOverAnother) {
    start({{"game.exe", "alpha game"}});
    ASSERT_TRUE(harness::write_file(client_ / "playtest", "old.txt", "old").ok());
    ASSERT_TRUE(harness::write_file(playtest(), "new.txt", "new").ok());
    JobContext job = context();
    const AdoptDone done = adopt_old_folder_as(job, "alpha");
    EXPECT_FALSE(done.adopted);
    EXPECT_EQ(done.text, "The old playtest folder was left where it is: " + path_text(playtest()) + " already exists");
    EXPECT_EQ(harness::read_file(client_ / "playtest" / "old.txt"), "old");
    EXPECT_EQ(local("new.txt"), "new");
}

TEST_F(LibraryAgainstDevServer, RemovingKeepsTheSavesUnlessAskedAndNeverTouchesAnother) {
    start_serving({{"a", "Alpha", {{"game.exe", "alpha game"}, {"data/x.pak", "x"}}, "saves/"},
                   {"b", "Beta", {{"game.exe", "beta game"}}}});
    ASSERT_TRUE(sync_playtest("a").ok());
    ASSERT_TRUE(sync_playtest("b").ok());
    ASSERT_TRUE(harness::write_file(folder_of("a"), "saves/slot1.sav", "level 7").ok());
    // A link out of a's folder to a file of b. A removal that followed links would delete b's game
    // along with a's files.
    fs::create_symlink(folder_of("b") / "game.exe", folder_of("a") / "link-to-b");

    auto removed = remove_playtest(context(), "a", false);
    ASSERT_TRUE(removed.ok()) << removed.error().text();
    EXPECT_EQ(*removed, "Removed the files of Alpha, kept 1 saved file(s)");
    EXPECT_EQ(read("a", "saves/slot1.sav"), "level 7");
    EXPECT_FALSE(fs::exists(folder_of("a") / "game.exe"));
    // The folder goes as well once its only file is removed; saves stays because something is left
    // in it.
    EXPECT_FALSE(fs::exists(folder_of("a") / "data"));
    EXPECT_FALSE(fs::is_symlink(folder_of("a") / "link-to-b"));
    EXPECT_FALSE(fs::exists(client_ / "playtests" / "a.sync-cache.json"));
    EXPECT_EQ(read("b", "game.exe"), "beta game") << "a link is removed, never what it points at";
    auto installed = installed_playtests(context());
    // The folder of a still exists for its save, but a is not listed as installed.
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].playtest.slug, "b");

    // The saves stay with the playtest: its next sync finds them in the same folder.
    ASSERT_TRUE(sync_playtest("a").ok());
    EXPECT_EQ(read("a", "saves/slot1.sav"), "level 7");

    // The sync above installed a again, so this call has game files, a cache and the save to
    // remove, and the text names no kept files.
    removed = remove_playtest(context(), "a", true);
    ASSERT_TRUE(removed.ok()) << removed.error().text();
    EXPECT_EQ(*removed, "Removed the files of Alpha");
    EXPECT_FALSE(fs::exists(folder_of("a")));
    // The library file is read directly because installed_playtests leaves out a playtest that has
    // only saves. After a removal with saves the record itself must be gone too.
    EXPECT_TRUE(load_library(client_ / "library.json").size() == 1u);
    EXPECT_EQ(read("b", "game.exe"), "beta game");
}

TEST_F(LibraryAgainstDevServer, TooLittleDiskSpaceIsRefusedBeforeAnythingIsWritten) {
    start({{"big.pak", pattern_bytes(300'000, 5)}, {"small.txt", "small"}});
    // Of the 300,005 bytes in the build these 100,000 need no more room, which leaves 200,005,
    // shown as 195.3 KiB.
    put("big.pak.ptdl", pattern_bytes(100'000, 5));  // a partial download: its bytes are on disk already
    // The fixture's measure of free space is replaced, so the result does not depend on the disk
    // the test runs on. 150,000 bytes are shown as 146.5 KiB.
    free_space_ = [](const fs::path&) { return std::uint64_t{150'000}; };
    auto refused = sync();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Not enough disk space for Alpha: 195.3 KiB needed, 146.5 KiB free on " +
                                          path_text(playtest()));
    EXPECT_THAT(file_requests(), IsEmpty());
    EXPECT_FALSE(fs::exists(playtest() / "small.txt"));
    // The partial download survives the refusal, so its bytes still count in the next try.
    EXPECT_EQ(fs::file_size(playtest() / "big.pak.ptdl"), 100'000u);

    // Exactly what is needed, to the byte: a sync is refused only when there is less than this.
    free_space_ = [](const fs::path&) { return std::uint64_t{200'005}; };
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local("big.pak"), pattern_bytes(300'000, 5));
}

TEST_F(LibraryAgainstDevServer, ThePlaytestFolderMustExistAndTakeFiles) {
    start({{"game.exe", "alpha game"}});
    // One context for the whole test, since the folder stored by one call has to be seen by the
    // next.
    JobContext job = context();
    PlaytestFolderState state = playtest_folder_state(job);
    EXPECT_EQ(state.setting, "");
    EXPECT_EQ(state.folder, client_ / "playtests");
    EXPECT_TRUE(state.free.ok()) << "the default folder is made by the first sync";

    // Unlike the default folder, one that the player names must exist already; it is not created
    // for them.
    state = set_playtest_folder(job, path_text(dir_.path / "nowhere"));
    ASSERT_FALSE(state.free.ok());
    EXPECT_EQ(state.free.error().text(), "The folder " + path_text(dir_.path / "nowhere") + " does not exist");
    EXPECT_EQ(read_settings(job.http.settings).playtest_folder, "") << "a refused folder is not stored";

    fs::create_directories(dir_.path / "locked");
    // Read and search rights but no write right: the folder exists and can be listed, so only an
    // attempt to write shows that it cannot be used.
    fs::permissions(dir_.path / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) {  // root writes anywhere
        state = set_playtest_folder(job, path_text(dir_.path / "locked"));
        ASSERT_FALSE(state.free.ok());
        EXPECT_THAT(state.free.error().text(), ::testing::StartsWith("Cannot write to " + path_text(dir_.path / "locked")));
    }
    // Done for root too, and before the test ends, so that the scratch folder can be deleted with
    // all that is in it.
    fs::permissions(dir_.path / "locked", fs::perms::owner_all);

    fs::create_directories(dir_.path / "big");
    state = set_playtest_folder(job, path_text(dir_.path / "big"));
    ASSERT_TRUE(state.free.ok()) << state.free.error().text();
    EXPECT_GT(*state.free, 0u);
    EXPECT_EQ(read_settings(job.http.settings).playtest_folder, path_text(dir_.path / "big"));
    EXPECT_TRUE(fs::is_empty(dir_.path / "big")) << "the check leaves nothing";

    // New playtests go there; an installed one stays where it is until moved.
    ASSERT_TRUE(sync_and_remember(job, "alpha", SyncReport{}).ok());
    EXPECT_EQ(harness::read_file(dir_.path / "big" / "alpha" / "game.exe"), "alpha game");
    EXPECT_FALSE(installed_playtests(job)[0].elsewhere);
    // The empty setting stands for the default folder. Nothing moves by this: alpha stays in "big"
    // and is now reported as lying elsewhere.
    ASSERT_TRUE(set_playtest_folder(job, "").free.ok());
    EXPECT_TRUE(installed_playtests(job)[0].elsewhere) << "its card offers the move";
}

// Moved by a rename, or across volumes by a copy proved by digest: either way the next sync
// finds every file where it is and fetches nothing.
TEST_F(LibraryAgainstDevServer, AMovedPlaytestIsWhole) {
    start({{"game.exe", "alpha game"}, {"data/big.pak", pattern_bytes(2'000'000, 6)}}, "saves/");
    JobContext job = context();
    ASSERT_TRUE(sync_and_remember(job, "alpha", SyncReport{}).ok());
    ASSERT_TRUE(harness::write_file(playtest(), "saves/slot1.sav", "level 7").ok());
    // The order matters: the first round renames the playtest from the default folder to
    // "renamed", and the second copies it from there to "copied". The checks after the loop look
    // at both places it has left.
    for (const bool copy : {false, true}) {
        const fs::path there = dir_.path / (copy ? "copied" : "renamed");
        fs::create_directories(there);
        // A move has no target of its own: it goes to the folder that is set at the time, so that
        // has to be changed first.
        ASSERT_TRUE(set_playtest_folder(job, path_text(there)).free.ok());
        std::vector<std::string> told;
        // Both places are on the same disk, where a rename would do; the last argument asks for
        // the copy that a move to another volume needs.
        auto moved = move_playtest(job, "alpha", [&](std::string text) { told.push_back(std::move(text)); }, copy);
        ASSERT_TRUE(moved.ok()) << moved.error().text();
        EXPECT_EQ(*moved, "Moved Alpha to " + path_text(there / "alpha"));
        if (copy) {
            ASSERT_FALSE(told.empty());
            // Three files although the build has two: the save is moved like the others.
            EXPECT_EQ(told.back(), "Moving Alpha: 3 of 3 files");
        }
        EXPECT_EQ(harness::read_file(there / "alpha" / "saves/slot1.sav"), "level 7");
        EXPECT_TRUE(fs::exists(there / "alpha.sync-cache.json"));
        // The record must name the new folder, or the next sync would look in the old one and
        // download everything again.
        EXPECT_EQ(load_library(client_ / "library.json")[0].folder, there / "alpha");

        // This test syncs through the job directly, so the log still holds earlier requests and
        // has to be cleared before the empty list can mean anything.
        control({{"cmd", "clear_requests"}});
        ASSERT_TRUE(sync_and_remember(job, "alpha", SyncReport{}).ok());
        EXPECT_THAT(requests(), IsEmpty()) << (copy ? "copied" : "renamed");
    }
    EXPECT_FALSE(fs::exists(dir_.path / "renamed" / "alpha")) << "the copy's source went once it was proved";
    EXPECT_FALSE(fs::exists(client_ / "playtests" / "alpha"));
}

// Two ways to fail, a target that is taken and a stop. After both, the playtest must be whole in
// its old folder and the library must still point there.
TEST_F(LibraryAgainstDevServer, AMoveThatCannotFinishLeavesThePlaytestWhereItWas) {
    start({{"game.exe", "alpha game"}, {"b.pak", "b"}});
    JobContext job = context();
    ASSERT_TRUE(sync_and_remember(job, "alpha", SyncReport{}).ok());
    // Even an empty folder of the playtest's name counts as taken, so the move is refused and the
    // folder is not filled.
    fs::create_directories(dir_.path / "there" / "alpha");
    ASSERT_TRUE(set_playtest_folder(job, path_text(dir_.path / "there")).free.ok());
    auto refused = move_playtest(job, "alpha", {}, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), path_text(dir_.path / "there" / "alpha") + " already exists");

    // Out of the way again, or the next move would fail for the same reason and never get to the
    // stop.
    fs::remove(dir_.path / "there" / "alpha");
    std::stop_source stop;
    job.stop = stop.get_token();
    // Requested before the move begins, so the outcome does not depend on how fast the files are
    // copied.
    stop.request_stop();
    auto stopped = move_playtest(job, "alpha", {}, true);
    ASSERT_FALSE(stopped.ok());
    EXPECT_FALSE(fs::exists(dir_.path / "there" / "alpha")) << "what was copied is gone";
    EXPECT_EQ(local("game.exe"), "alpha game");
    // The record may change only once a move has succeeded; after a stop it still names the folder
    // that holds the files.
    EXPECT_EQ(load_library(client_ / "library.json")[0].folder, playtest());
}

}  // namespace
}  // namespace brenmoor::testing_support
