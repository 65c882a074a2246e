// The running game as the App watches it: real processes started by the process starter from
// scripts in a scratch playtest folder.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "process/game_process.hpp"
#include "screens/app.hpp"
#include "testing/app_test_support.hpp"
#include "testing/eventually.hpp"
#include "testing/process_ended_posix.hpp"
#include "testing/ui_test_support.hpp"

namespace brenmoor {
namespace {

using namespace std::chrono_literals;
using testing_support::AppHarness;
using testing_support::eventually;
using testing_support::process_ended;
using harness::read_file;
using harness::write_file;

// Runs real shell scripts as games and checks how the App reacts to new playtest lists, to the
// game's exit and to frames being drawn. start() writes and launches the script, waits for its pid
// file and reports the game through apply_event, as a worker event would. A matching list has to
// be applied before start(), because a game whose playtest is not listed with the same timestamp
// is stopped as soon as it is reported. Tests that leave a game running end it themselves.
struct RunningGameInApp : ::testing::Test {
    AppHarness h;

    // Starts the script as the game "Alpha" (slug alpha, timestamp 5) the way the worker reports it.
    void start(const std::string& script) {
        // The script records its own pid first. With "exec sleep 30" the sleep takes over the
        // shell's process, so the recorded pid is that of the game itself.
        write_file(h.dir / "game.sh", "#!/bin/sh\necho $$ > pid\n" + script);
        auto started = start_game_process({"game.sh"}, h.dir.path, false, [](std::string) {});
        // A failed ASSERT leaves only this helper, not the test that called it, which is why
        // several tests check app->running after start().
        ASSERT_TRUE(started.ok()) << started.error().text();
        // Waits for content, not just for the file: the shell creates it empty before echo writes
        // to it.
        ASSERT_TRUE(eventually([&] { return !read_file(h.dir / "pid").empty(); }));
        apply_event(*h.app, event::GameStarted{RunningGame{"alpha", "Alpha", started->program, 5,
                                                           std::move(started->process)}});
    }
    std::string pid() {
        // echo ends the pid with a newline, which is cut off so that the text holds the number
        // alone.
        std::string text = read_file(h.dir / "pid");
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    std::string last_console_line() {
        const std::size_t n = console_line_count(h.app->console.lines);
        return n == 0 ? std::string() : console_line(h.app->console.lines, n - 1);
    }
    static ServerEvent listing(std::vector<PlaytestSummary> list) { return PlaytestsEvent{std::move(list)}; }
};

// Sends the App a second list while the game runs, once per case, and checks both the record and
// the messages.
TEST_F(RunningGameInApp, ANewPlaytestListStopsTheGameOnlyWhenItsEntryChangedOrWent) {
    struct Case {
        const char* what;
        std::vector<PlaytestSummary> list;
        bool keeps_running;
    };
    // In "unchanged" the entry has moved to second place behind another playtest, so its position
    // must not matter. In "gone" another playtest carries the same timestamp 5, so a matching
    // timestamp without the slug must not save the game.
    const Case cases[] = {
        {"unchanged", {{"beta", "Beta", {}, {}, 9}, {"alpha", "Alpha", {}, {}, 5}}, true},
        {"rebuilt", {{"alpha", "Alpha", {}, {}, 6}}, false},
        {"gone", {{"beta", "Beta", {}, {}, 5}}, false},
        {"empty list", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts alpha back at timestamp 5 for each case. After "rebuilt" the App still holds 6, and
        // the next game would be stopped on starting.
        apply_server_event(*h.app, listing({{"alpha", "Alpha", {}, {}, 5}}));
        start("exec sleep 30\n");
        ASSERT_TRUE(h.app->running.has_value());
        // Cleared so that any text found below was written by the second list.
        h.app->status_text.clear();
        apply_server_event(*h.app, listing(c.list));
        EXPECT_EQ(h.app->running.has_value(), c.keeps_running);
        if (c.keeps_running) {
            EXPECT_TRUE(h.app->status_text.empty());
            EXPECT_FALSE(process_ended(pid()));
            // Nothing else stops this game, and its sleep would otherwise go on for up to 30
            // seconds.
            terminate_game(h.app->running->process);
            h.app->running.reset();
        } else {
            EXPECT_EQ(h.app->status_text, "Alpha changed on the server — game.sh was stopped.");
            EXPECT_EQ(last_console_line(), "==== game.sh stopped: Alpha changed on the server ====");
        }
        const std::string game = pid();
        EXPECT_TRUE(eventually([&] { return process_ended(game); }));
    }
}

// The new build that stopped the game is announced all the same, but the status line says what
// happened to the game.
TEST_F(RunningGameInApp, WhenANewBuildStopsTheGameTheStatusLineSaysSo) {
    // With build 5 synced, build 6 in the second list does two things at once: it ends the game
    // started from 5 and it is a new build to announce. Both want the status line.
    h.app->synced_build = SyncedBuild{"alpha", "Alpha", 5};
    apply_server_event(*h.app, listing({{"alpha", "Alpha", {}, BuildStatus::Ready, 5}}));
    start("exec sleep 30\n");
    ASSERT_TRUE(h.app->running.has_value());
    const std::string game = pid();
    apply_server_event(*h.app, listing({{"alpha", "Alpha", {}, BuildStatus::Ready, 6}}));
    EXPECT_FALSE(h.app->running.has_value());
    EXPECT_EQ(h.app->status_text, "Alpha changed on the server — game.sh was stopped.");
    EXPECT_TRUE(h.app->attention_requested) << "the new build is announced";
    EXPECT_TRUE(h.app->new_builds.announced.contains({"alpha", 6}));
    EXPECT_TRUE(eventually([&] { return process_ended(game); }));
}

TEST_F(RunningGameInApp, AGameStartedForAnUnlistedPlaytestIsStoppedAtOnce) {
    // Beta has the game's timestamp, so only the slug tells the two apart.
    apply_server_event(*h.app, listing({{"beta", "Beta", {}, {}, 5}}));
    start("exec sleep 30\n");
    // No further list was sent: the check made when the game is reported has already dropped it.
    EXPECT_FALSE(h.app->running.has_value());
    EXPECT_EQ(h.app->status_text, "Alpha changed on the server — game.sh was stopped.");
    const std::string game = pid();
    EXPECT_TRUE(eventually([&] { return process_ended(game); }));
}

TEST_F(RunningGameInApp, TheGameEndsWithItsLastProcessAndLeavesItsExitCode) {
    apply_server_event(*h.app, listing({{"alpha", "Alpha", {}, {}, 5}}));
    // The launcher exits at once with 3; the child it leaves behind keeps the game running
    // until the test lets it go.
    start("(while [ ! -e release ]; do sleep 0.02; done) &\nexit 3\n");
    // $$ is the pid of the launching shell, not of the child it puts in the background.
    const std::string launcher = pid();
    ASSERT_TRUE(eventually([&] { return process_ended(launcher); }));
    // The launcher is known to have ended by now, so this check would drop the record if it looked
    // at the launcher alone.
    check_game_exit(*h.app);
    EXPECT_TRUE(h.app->running.has_value()) << "a child of the game still runs";

    // Draws a real frame to see that the status bar, too, still shows the game as running.
    UiTest ui;
    ui.frame([&] { update(*h.app, ui.fonts); });
    const WidgetRecord* running = ui.find("Running: Alpha");
    ASSERT_NE(running, nullptr) << ui.dump();
    EXPECT_EQ(running->colour, kRunningGreen);

    // The child polls for this file and leaves its loop once it exists.
    write_file(h.dir / "release", "");
    // Each try draws a frame, because update() is what notices the end of the game here.
    ASSERT_TRUE(eventually([&] {
        ui.frame([&] { update(*h.app, ui.fonts); });
        return !h.app->running.has_value();
    }));
    // The code is the launcher's 3, although the child was the last process to end.
    EXPECT_EQ(h.app->status_text, "Alpha: game.sh exited, exit code 3 (0x00000003).");
    EXPECT_EQ(last_console_line(), "==== game.sh exited with exit code 3 (0x00000003) ====");
    // Nothing was synced in this test, so the bar falls back to the dash once no game runs.
    ASSERT_NE(ui.find("Synced: —"), nullptr) << ui.dump();
}

TEST_F(RunningGameInApp, AGameKilledBySignalSaysWhichSignal) {
    apply_server_event(*h.app, listing({{"alpha", "Alpha", {}, {}, 5}}));
    // The shell kills itself, after the pid line that start() waits for has been written.
    start("kill -9 $$\n");
    ASSERT_TRUE(eventually([&] {
        // Calls the exit check directly; no frame is needed to notice the signal.
        check_game_exit(*h.app);
        return !h.app->running.has_value();
    }));
    EXPECT_EQ(h.app->status_text, "Alpha: game.sh killed by signal 9 (SIGKILL).");
    EXPECT_EQ(last_console_line(), "==== game.sh killed by signal 9 (SIGKILL) ====");
    ASSERT_TRUE(h.app->console.crash.has_value()) << "a signal is a crash: its report is offered";
    EXPECT_EQ(h.app->console.crash->exit_status, "signal 9 (SIGKILL)");
    EXPECT_EQ(h.app->console.crash->slug, "alpha");
}

// A new build of the synced playtest while a game runs: with automatic syncs on, nothing is
// synced until the game has ended, and then the new build is.
TEST_F(RunningGameInApp, AnAutomaticSyncWaitsUntilTheGameHasEnded) {
    (void)change_settings(h.app->handles.settings, [](ClientSettings& s) {
        s.auto_sync = true;
        return true;
    });
    // The stored settings and the options in memory are both switched on, so the two agree.
    h.app->options.auto_sync = true;
    // Beta is synced at 1 and listed as ready at 2, so a sync is due from the start. Alpha is
    // listed at the game's own timestamp, so the list gives no reason to stop the game.
    h.app->synced_build = SyncedBuild{"beta", "Beta", 1};
    apply_server_event(*h.app, listing({{"alpha", "Alpha", {}, {}, 5}, {"beta", "Beta", {}, BuildStatus::Ready, 2}}));
    start("while [ ! -e release ]; do sleep 0.02; done\n");
    UiTest ui;
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) ui.frame([&] { update(*h.app, ui.fonts); });
    };
    // Several frames, so that a sync which did not wait for the game would have had time to show
    // up in sent().
    frames(5);
    EXPECT_TRUE(h.app->running.has_value());
    EXPECT_TRUE(h.sent().empty()) << "nothing is synced while the game runs";

    write_file(h.dir / "release", "");
    ASSERT_TRUE(eventually([&] {
        frames(1);
        return !h.app->running.has_value();
    }));
    // The loop ends at the first frame without a running game; one more gives the waiting sync a
    // frame in which to be sent.
    frames(1);
    // Compares the whole list, so a second sync or any other command would fail the test as well.
    EXPECT_EQ(h.sent(), (std::vector<BackendCommand>{command::Sync{"beta"}}));
}

TEST_F(RunningGameInApp, ANewGameReplacesTheRecordOfThePreviousOne) {
    apply_server_event(*h.app, listing({{"alpha", "Alpha", {}, {}, 5}}));
    start("exec sleep 30\n");
    const std::string first = pid();
    // Otherwise start() would find the first game's pid and return before the second script had
    // written its own.
    std::filesystem::remove(h.dir / "pid");
    start("exec sleep 30\n");
    ASSERT_TRUE(h.app->running.has_value());
    EXPECT_NE(pid(), first);
    // The first game is only forgotten, not stopped: its record's handles are closed.
    EXPECT_FALSE(process_ended(first));
    ::kill(std::stoi(first), SIGKILL);
    // The test ends both games itself: the first by its pid, since its record is gone, the second
    // through the record the App still holds.
    terminate_game(h.app->running->process);
}

}  // namespace
}  // namespace brenmoor
