// The two playtest jobs through brenmoor-cli, run as a person would, against the dev server:
// sync in a fresh folder, and start, which syncs, launches and waits for the game.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"
#include "lib/blake3_hash.hpp"
#include "lib/json.hpp"
#include "lib/files.hpp"
#include "sync/library.hpp"
#include "sync/sync_cache.hpp"
#include "testing/cli_run_posix.hpp"
#include "testing/eventually.hpp"
#include "testing/raw_http_server_posix.hpp"
#include "scratch_dir.hpp"
#include "testing/sync_fixture.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using testing_support::CliRun;
using testing_support::eventually;
using testing_support::Files;
using testing_support::pattern_bytes;
using testing_support::run_cli;
using testing_support::SyncAgainstDevServer;
using ::testing::HasSubstr;

// Four runs against one client folder: a full download, a repeat that fetches nothing, a slug the
// server does not know, and command lines that start no sync. They fix the exit statuses scripts
// can rely on: 0 for success, 1 for a job that failed, 2 for a command line that cannot be read.
TEST_F(SyncAgainstDevServer, CommandLineSyncInAFreshFolder) {
    start({{"game.exe", "MZ-game"}, {"data/a.pak", pattern_bytes(70'000, 5)}});
    // The command reads its server and session from this client.ini, so the file has to be in the
    // client folder before the first run.
    ASSERT_TRUE(harness::write_file(client_, "client.ini",
                                    "[client]\nserver_url=" + server_.url + "\nsession_token=guest-token\n").ok());

    const CliRun first = run_cli(client_, "sync alpha");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    // The size is the sum of both files: 7 bytes of "MZ-game" and 70,000 of a.pak make 70,007, and
    // 70,007 / 1024 rounds to 68.4 KiB. Only the start and the end of the output are compared,
    // which leaves room for progress lines between them.
    EXPECT_THAT(first.out, testing::StartsWith("Fetching manifest…\nChecking 2 files…\nDownloading 2 file(s), 68.4 KiB\n"));
    EXPECT_THAT(first.out, testing::EndsWith("\nSync complete: Alpha\n"));
    EXPECT_EQ(local("data/a.pak"), pattern_bytes(70'000, 5));
    EXPECT_TRUE(fs::exists(cache_file()));

    const CliRun again = run_cli(client_, "sync alpha");
    EXPECT_EQ(again.status, 0);
    // With nothing to fetch there is no progress to show, so here the whole output can be
    // compared.
    EXPECT_EQ(again.out, "Fetching manifest…\nChecking 2 files…\nNothing to download\nSync complete: Alpha\n");

    const CliRun unknown = run_cli(client_, "sync nope");
    EXPECT_EQ(unknown.status, 1);
    // The failure goes to standard error with the server's status and its own words.
    EXPECT_EQ(unknown.err, "Sync failed: 404 Not Found: unknown playtest\n");

    const CliRun usage = run_cli(client_, "sink alpha");
    EXPECT_EQ(usage.status, 2);
    EXPECT_THAT(usage.err, HasSubstr("usage: brenmoor-cli"));
    const CliRun help = run_cli(client_, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("sync SLUG"));
}

// sync --if-new asks the live list and syncs only a newer build; verify hashes every file;
// --limit-rate paces the downloads (and a rate it cannot read is a usage error).
TEST_F(SyncAgainstDevServer, CommandLineSyncIfNewVerifyAndLimitRate) {
    // Kept in a variable because the repaired a.pak is compared with it further down.
    const Files v1{{"game.exe", "MZ-game"}, {"data/a.pak", pattern_bytes(200'000, 5)}};
    start(v1);
    ASSERT_TRUE(harness::write_file(client_, "client.ini",
                                    "[client]\nserver_url=" + server_.url + "\nsession_token=guest-token\n").ok());

    // Read before the command starts, so the measured time also holds start-up and the manifest
    // request; the check below is therefore a lower bound only.
    const auto began = std::chrono::steady_clock::now();
    const CliRun first = run_cli(client_, "sync --if-new alpha --limit-rate 400K");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_THAT(first.out, testing::EndsWith("\nSync complete: Alpha\n"));
    // 200,000 bytes at 400 KiB/s, less the short burst the limit allows.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(400));

    // Empties the server's request log, so that the empty list expected below speaks of the
    // --if-new run alone and not of the first download.
    control({{"cmd", "clear_requests"}});
    const CliRun unchanged = run_cli(client_, "sync --if-new alpha");
    EXPECT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_EQ(unchanged.out, "Up to date: Alpha has no newer build.\n");
    EXPECT_THAT(file_requests(), testing::ElementsAre());

    // Damaged behind the cache's back: verify finds it, sync would not.
    const fs::path pak = playtest() / "data" / "a.pak";
    // The damaged file gets the same length, 200,000 bytes, and its old modification time back.
    // Size and time are what a cache entry is compared with, so without this line the cache would
    // already show the change and the test would prove nothing about verify.
    const auto stamp = fs::last_write_time(pak);
    put("data/a.pak", std::string(200'000, 'x'));
    fs::last_write_time(pak, stamp);
    const CliRun verified = run_cli(client_, "verify alpha");
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_THAT(verified.out, testing::EndsWith("\nVerified 2 files: 1 repaired\n"));
    EXPECT_EQ(local("data/a.pak"), v1.at("data/a.pak"));
    // A rate of 0 is accepted, unlike 0.5 below, and the option may also stand before the command.
    // That both files are now intact shows the repair was recorded and lasted.
    EXPECT_THAT(run_cli(client_, "--limit-rate 0 verify alpha").out, testing::EndsWith("\nVerified 2 files: all intact\n"));

    // Only game.exe differs in the new build. The option follows the slug this time, while the
    // runs above put it first: both orders have to be understood.
    publish({{"game.exe", "MZ-game v2"}, {"data/a.pak", pattern_bytes(200'000, 5)}});
    const CliRun newer = run_cli(client_, "sync alpha --if-new");
    EXPECT_EQ(newer.status, 0) << newer.err;
    EXPECT_THAT(newer.out, testing::EndsWith("\nSync complete: Alpha\n"));
    EXPECT_EQ(local("game.exe"), "MZ-game v2");

    // One case for each way to go wrong: a rate that is no number, an option without its value, a
    // command without its slug, and a rate below one byte per second.
    for (const char* bad :
         {"--limit-rate fast sync alpha", "sync alpha --limit-rate", "verify", "--limit-rate 0.5 sync alpha"}) {
        const CliRun usage = run_cli(client_, bad);
        EXPECT_EQ(usage.status, 2) << bad;
        EXPECT_THAT(usage.err, HasSubstr("usage: brenmoor-cli")) << bad;
    }
    // What was wrong comes first, in one line.
    EXPECT_THAT(run_cli(client_, "verify").err, testing::StartsWith("verify takes verify SLUG\nusage: brenmoor-cli"));
    EXPECT_THAT(run_cli(client_, "synk alpha").err, testing::StartsWith("unknown command \"synk\"\nusage:"));
    // Half a byte a second is no rate, and not "no limit" either: said before the usage.
    EXPECT_THAT(run_cli(client_, "--limit-rate 0.5 sync alpha").err,
                testing::StartsWith("--limit-rate needs a rate of at least 1 byte per second"));
    // The slug is looked up in the list here, so an unknown one gives this message instead of the
    // 404 that a plain sync gets from the manifest request.
    EXPECT_EQ(run_cli(client_, "sync --if-new nope").err, "No playtest \"nope\" in your list.\n");

    // A session the server does not know: the failure says how to get a new one.
    ASSERT_TRUE(harness::write_file(client_, "client.ini",
                                    "[client]\nserver_url=" + server_.url + "\nsession_token=stale-token\n").ok());
    // For a 401 the command adds the hint in parentheses after the server's text; the 404 above
    // carries none.
    const CliRun refused = run_cli(client_, "sync alpha");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Sync failed: 401 Unauthorized: unknown or revoked session (run `brenmoor-cli login`)\n");
}

// brenmoor-cli SYNC SLUG started in `folder`, its output going to cli.out and cli.err there.
pid_t spawn_cli_sync(const fs::path& folder, const std::string& slug) {
    // File actions are carried out in the child in the order they were added: first the change of
    // folder, then descriptors 1 and 2. The test process keeps its own folder and output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // O_TRUNC empties what an earlier run left, so a later read of the file shows this run alone.
    posix_spawn_file_actions_addopen(&actions, 1, (folder / "cli.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "cli.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // argv takes pointers to writable characters, which literals and a const string cannot give.
    // These local copies can, and they only have to live until posix_spawn returns.
    std::string program = BRENMOOR_CLI_PATH, command = "sync", name = slug;
    char* argv[] = {program.data(), command.data(), name.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number, with 0 for success. The caller gets a pid that it must
    // wait for, or -1, which its check for a value above 0 catches.
    return spawned == 0 ? pid : -1;
}

// The exit status of `pid` once it ends within `limit`, or -1.
int exit_status_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int raw = 0;
        // With WNOHANG waitpid returns 0 at once while the child still runs. A child that a signal
        // ended has no exit status and gives -1, so a result of 130 means that the command caught
        // the interrupt and exited by itself.
        if (::waitpid(pid, &raw, WNOHANG) == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        // Looked at after waitpid, so a child that ended during the last pause still counts. Past
        // the limit the child is killed and then waited for, which leaves no zombie and no process
        // writing into the test's folder.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Ctrl+C while the command line downloads stops the sync at once ("Sync stopped", status 130)
// and keeps what arrived; run again, it asks only for the rest.
TEST_F(SyncAgainstDevServer, CommandLineSyncStoppedByCtrlCThenRunAgain) {
    const std::string big = pattern_bytes(300'000, 9);
    start({{"small.txt", "small"}, {"big.bin", big}});
    ASSERT_TRUE(harness::write_file(client_, "client.ini",
                                    "[client]\nserver_url=" + server_.url + "\nsession_token=guest-token\n").ok());
    // The server holds big.bin after 100,000 of its 300,000 bytes for 30 seconds. That is longer
    // than both limits below, so the command can only pass them by giving up the transfer, not by
    // waiting until it goes on.
    file_fault("big.bin", {{"stall_after", 100'000}, {"stall_ms", 30'000}});

    const pid_t cli = spawn_cli_sync(client_, "alpha");
    ASSERT_GT(cli, 0);
    // Interrupted once the small file is in place and the big one has its first bytes.
    const fs::path partial = playtest() / "big.bin.ptdl";
    // file_size reports a failure by returning the largest possible value, which is also above 0.
    // The error code is therefore tested after the call: a partial file that is not there yet does
    // not count as one with bytes in it.
    const bool downloading = eventually([&] {
        std::error_code ec;
        return fs::exists(playtest() / "small.txt") && fs::file_size(partial, ec) > 0 && !ec;
    });
    ASSERT_TRUE(downloading) << harness::read_file(client_ / "cli.out");
    // Taken before the signal is sent, so the whole reaction is measured. The 10 second limit
    // keeps a hanging command from blocking the test, and the 5 second check is the actual demand.
    const auto interrupted = std::chrono::steady_clock::now();
    ::kill(cli, SIGINT);
    EXPECT_EQ(exit_status_within(cli, std::chrono::seconds(10)), 130);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(5));
    EXPECT_THAT(harness::read_file(client_ / "cli.out"), testing::EndsWith("\nSync stopped\n"));
    EXPECT_EQ(harness::read_file(client_ / "cli.err"), "");
    // The unfinished file exists under its .ptdl name only; the real name would suggest a complete
    // one. The finished small file is in place and already in the cache, although the sync as a
    // whole was stopped.
    EXPECT_FALSE(fs::exists(playtest() / "big.bin"));
    EXPECT_EQ(local("small.txt"), "small");
    EXPECT_TRUE(load_sync_cache(cache_file()).contains("small.txt"));
    const std::string received = harness::read_file(partial);
    // What arrived has to be an exact beginning of the file, or appending the rest to it would
    // give wrong bytes.
    EXPECT_TRUE(big.starts_with(received));

    // Without this the second run would stall at the same place; clearing the requests next leaves
    // only the second run's in the log.
    control({{"cmd", "clear_faults"}});
    control({{"cmd", "clear_requests"}});
    const CliRun again = run_cli(client_, "sync alpha");
    EXPECT_EQ(again.status, 0) << again.err;
    // Compared inside EXPECT_TRUE, so a mismatch does not print 300,000 bytes.
    EXPECT_TRUE(local("big.bin") == big);
    // The range begins at the first byte not yet on disk: had 100,000 bytes arrived, it would read
    // "bytes=100000-". The number comes from the partial file because the interrupt may fall at
    // another point in each run.
    EXPECT_THAT(file_ranges(), testing::ElementsAre("big.bin bytes=" + std::to_string(received.size()) + "-"));
}

// The game is a shell script that repeats its arguments, writes to standard error and exits with
// 3. This lets one run show the sync, the command line built from client.ini, both output streams,
// the wait for the end and the report to the server.
TEST_F(SyncAgainstDevServer, CommandLineStartSyncsLaunchesAndWaitsForTheGame) {
    start({{"game.exe", "#!/bin/sh\necho \"hello $*\"\necho oops >&2\nexit 3\n"}});
    ASSERT_TRUE(harness::write_file(client_, "client.ini",
                                    "[client]\nserver_url=" + server_.url +
                                        "\nsession_token=guest-token\nusername=Tess\nwidth=800\nheight=600\n").ok());
    control({{"cmd", "clear_requests"}});
    const CliRun run = run_cli(client_, "start alpha");
    // The game's exit code 3 is shown in the last line of the output but not passed on: the
    // command did its job and returns 0.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Sync complete: Alpha\n==== Starting Alpha ====\n"
                                   "> game.exe -width 800 -height 600 -name Tess\n"));
    EXPECT_THAT(run.out, HasSubstr("hello -width 800 -height 600 -name Tess\n"));
    // The script wrote this to its standard error; it arrives in the same output as the rest.
    EXPECT_THAT(run.out, HasSubstr("oops\n"));
    EXPECT_THAT(run.out, HasSubstr("Playtest started: Alpha\n"));
    EXPECT_THAT(run.out, testing::EndsWith("==== game.exe exited with exit code 3 (0x00000003) ====\n"));
    // The whole log is searched and one match is enough, since the requests of the sync stand in
    // it too and the place of the report does not matter.
    bool reported = false;
    const auto log = harness::request_log(server_);
    ASSERT_TRUE(log.ok());
    const Json requests = *log;
    for (const auto& r : requests) {
        reported |= r.value("method", "") == "POST" && r.value("target", "") == "/api/playtests/alpha/started";
    }
    EXPECT_TRUE(reported);

    // The sync comes first and fails here, so nothing is launched; only the first words differ
    // from the failure of a plain sync.
    const CliRun unknown = run_cli(client_, "start nope");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "Start failed: 404 Not Found: unknown playtest\n");
}

// ---- Large shapes ----


// ---- A hostile server ----

std::string raw_reply(std::string_view status_line, std::string_view body) {
    // The status line is sent exactly as given, so a test can bend it, while the length is
    // computed from the body and tells the client where the reply ends.
    return std::string(status_line) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// A server whose status line only libcurl reads rightly: the file still arrives, verified.
// installed lists what is on disk, remove takes it away (its saves only when asked) and --library
// sends new playtests elsewhere for one run.
TEST_F(SyncAgainstDevServer, CommandLineInstalledRemoveAndLibrary) {
    // Alpha has a tab in its name and saves/ as the folder to preserve. The tab matters for the
    // installed list, whose columns are separated by tabs.
    start_serving({{"alpha", "Alpha\tTest", {{"game.exe", "MZ-game"}}, "saves/"}, {"beta", "Beta", {{"b.exe", "b"}}}});
    ASSERT_TRUE(harness::write_file(client_, "client.ini",
                                    "[client]\nserver_url=" + server_.url + "\nsession_token=guest-token\n").ok());
    ASSERT_EQ(run_cli(client_, "sync alpha").status, 0);
    ASSERT_TRUE(harness::write_file(playtest(), "saves/slot1.sav", "level 7").ok());
    const fs::path elsewhere = dir_.path / "other disk";
    // The folder's name has a space, hence the quotes. The option holds for this run, but the
    // folder it led to is recorded, so the later commands find beta without it.
    const CliRun beta = run_cli(client_, "--library '" + elsewhere.string() + "' sync beta");
    ASSERT_EQ(beta.status, 0) << beta.err;
    EXPECT_EQ(harness::read_file(elsewhere / "beta" / "b.exe"), "b");

    const CliRun listed = run_cli(client_, "installed");
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The server sets the timestamps, so the expected lines take them from the library file. The
    // size check comes first because the entries are then read by index.
    const auto installed = load_library(client_ / "library.json");
    ASSERT_EQ(installed.size(), 2u);
    // The tab in Alpha's name is written as a space, or the line would have one column too many.
    // Its size of 14 is 7 bytes of game.exe plus 7 of the save made above.
    EXPECT_EQ(listed.out, "alpha\tAlpha Test\t" + std::to_string(installed[0].timestamp) + "\t14\t" +
                              path_text(playtest()) + "\n" + "beta\tBeta\t" + std::to_string(installed[1].timestamp) +
                              "\t1\t" + path_text(elsewhere / "beta") + "\n");

    const CliRun removed = run_cli(client_, "remove alpha");
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "Removed the files of Alpha\tTest, kept 1 saved file(s)\n");
    EXPECT_EQ(local("saves/slot1.sav"), "level 7");
    EXPECT_FALSE(fs::exists(playtest() / "game.exe"));
    const CliRun gone = run_cli(client_, "remove beta --with-saves");
    EXPECT_EQ(gone.status, 0) << gone.err;
    EXPECT_FALSE(fs::exists(elsewhere / "beta"));
    // Alpha's folder still holds its save, yet the playtest no longer counts as installed.
    EXPECT_EQ(run_cli(client_, "installed").out, "");

    EXPECT_EQ(run_cli(client_, "remove").status, 2);
    EXPECT_EQ(run_cli(client_, "--library").status, 2);
    // Joined to the playtest folder, this slug would lead out of it. It is refused by the job and
    // not by the reading of the command line, hence status 1.
    const CliRun unsafe = run_cli(client_, "remove ../up");
    EXPECT_EQ(unsafe.status, 1);
    EXPECT_EQ(unsafe.err, "Removing the files failed: the playtest ../up has no safe folder name\n");
}

// The raw server answers the manifest request in the usual form and whatever else is asked for
// with the odd status line.
TEST(CommandLineAgainstARawServer, AnOddStatusLineIsReadAsItsStatus) {
    harness::ScratchDir folder;
    const std::string bytes = "the game's bytes";
    // Digest and size are taken from the very bytes served, so the download passes its check only
    // if the body was read whole. The server's function refers to both variables, which therefore
    // stand before it.
    ManifestResponse manifest{"Alpha", 1, {"game.exe", {{"game.exe", hash_bytes(bytes), bytes.size()}}, {}}};
    testing_support::RawHttpServer server([&](std::string_view request) {
        if (request.starts_with("GET /api/playtests/alpha/manifest ")) {
            return raw_reply("HTTP/1.1 200 OK", encode_text(manifest));
        }
        return raw_reply("http/1.1  200 OK", bytes);  // lower case, two spaces
    });
    ASSERT_TRUE(harness::write_file(folder.path, "client.ini", "[client]\nserver_url=" + server.url() + "\n").ok());
    const CliRun run = run_cli(folder.path, "sync alpha");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(harness::read_file(folder.path / "playtests" / "alpha" / "game.exe"), bytes);
}

// Control bytes in anything the server says reach the terminal only as visible escapes.
TEST(CommandLineAgainstARawServer, ServerTextReachesTheTerminalEscaped) {
    harness::ScratchDir folder;
    // Printed as they are, these bytes would set the terminal's title, clear the line and return
    // to its start, so that a refusal would read as a finished sync.
    const std::string hostile = "\x1b]0;owned\x07\x1b[2K\rSync complete: all good";
    testing_support::RawHttpServer server(raw_reply("HTTP/1.1 403 Forbidden", hostile));
    ASSERT_TRUE(harness::write_file(folder.path, "client.ini", "[client]\nserver_url=" + server.url() + "\n").ok());
    const CliRun run = run_cli(folder.path, "sync alpha");
    EXPECT_EQ(run.status, 1);
    // ESC, BEL and carriage return come out as \x1b, \x07 and \x0d, while printable characters
    // such as "[2K" stay as they are. The newline at the end is the command's own.
    EXPECT_EQ(run.err, "Sync failed: 403 Forbidden: \\x1b]0;owned\\x07\\x1b[2K\\x0dSync complete: all good\n");
}

}  // namespace
}  // namespace brenmoor
