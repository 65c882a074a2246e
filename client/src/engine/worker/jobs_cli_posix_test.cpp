// The two playtest jobs through brenmoor-cli, run as a person would, against the dev server:
// sync in a fresh folder, and start, which syncs, launches and waits for the game.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"
#include "testing/sync_fixture.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using testing_support::pattern_bytes;
using testing_support::SyncAgainstDevServer;
using ::testing::HasSubstr;

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

CliRun run_cli(const fs::path& folder, const std::string& arguments) {
    const std::string command = "cd '" + folder.string() + "' && '" BRENMOOR_CLI_PATH "' " + arguments +
                                " >cli.out 2>cli.err";
    const int raw = std::system(command.c_str());
    CliRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, harness::read_file(folder / "cli.out"),
               harness::read_file(folder / "cli.err")};
    fs::remove(folder / "cli.out");
    fs::remove(folder / "cli.err");
    return run;
}

TEST_F(SyncAgainstDevServer, CommandLineSyncInAFreshFolder) {
    start({{"game.exe", "MZ-game"}, {"data/a.pak", pattern_bytes(70'000, 5)}});
    ASSERT_TRUE(harness::write_file(client_, "client.ini",
                                    "[client]\nserver_url=" + server_.url + "\nsession_token=guest-token\n").ok());

    const CliRun first = run_cli(client_, "sync alpha");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_THAT(first.out, testing::StartsWith("Fetching manifest…\nChecking 2 files…\nDownloading 2 file(s), 68.4 KiB\n"));
    EXPECT_THAT(first.out, testing::EndsWith("\nSync complete: Alpha\n"));
    EXPECT_EQ(local("data/a.pak"), pattern_bytes(70'000, 5));
    EXPECT_TRUE(fs::exists(cache_file()));

    const CliRun again = run_cli(client_, "sync alpha");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "Fetching manifest…\nChecking 2 files…\nNothing to download\nSync complete: Alpha\n");

    const CliRun unknown = run_cli(client_, "sync nope");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "Sync failed: 404 Not Found: unknown playtest\n");

    const CliRun usage = run_cli(client_, "sink alpha");
    EXPECT_EQ(usage.status, 2);
    EXPECT_THAT(usage.err, HasSubstr("usage: brenmoor-cli"));
    const CliRun help = run_cli(client_, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("sync SLUG"));
}

TEST_F(SyncAgainstDevServer, CommandLineStartSyncsLaunchesAndWaitsForTheGame) {
    start({{"game.exe", "#!/bin/sh\necho \"hello $*\"\necho oops >&2\nexit 3\n"}});
    ASSERT_TRUE(harness::write_file(client_, "client.ini",
                                    "[client]\nserver_url=" + server_.url +
                                        "\nsession_token=guest-token\nusername=Tess\nwidth=800\nheight=600\n").ok());
    control({{"cmd", "clear_requests"}});
    const CliRun run = run_cli(client_, "start alpha");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Sync complete: Alpha\n==== Starting Alpha ====\n"
                                   "> game.exe -width 800 -height 600 -name Tess\n"));
    EXPECT_THAT(run.out, HasSubstr("hello -width 800 -height 600 -name Tess\n"));
    EXPECT_THAT(run.out, HasSubstr("oops\n"));
    EXPECT_THAT(run.out, HasSubstr("Playtest started: Alpha\n"));
    EXPECT_THAT(run.out, testing::EndsWith("==== game.exe exited with exit code 3 (0x00000003) ====\n"));
    bool reported = false;
    const auto log = harness::request_log(server_);
    ASSERT_TRUE(log.ok());
    const Json requests = *log;
    for (const auto& r : requests) {
        reported |= r.value("method", "") == "POST" && r.value("target", "") == "/api/playtests/alpha/started";
    }
    EXPECT_TRUE(reported);

    const CliRun unknown = run_cli(client_, "start nope");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "Start failed: 404 Not Found: unknown playtest\n");
}

// ---- Large shapes ----

}  // namespace
}  // namespace brenmoor
