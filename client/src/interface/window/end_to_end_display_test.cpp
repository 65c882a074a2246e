// A tester's round trip in the real window against the real dev server: log in through the
// browser (a script that confirms the dev server's login page as a person would), see the
// playtest, start it, read its output on the Console tab, force-stop it and see it gone. Every
// step is a click through the window's own input path and a wait on what the window shows.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "os/system.hpp"
#include "process/game_process.hpp"
#include "screens/app.hpp"
#include "screens/fonts.hpp"
#include "screens/widgets.hpp"
#include "settings/settings.hpp"
#include "sync/playtest_dir.hpp"
#include "testing/display_test_support.hpp"
#include "testing/eventually.hpp"
#include "testing/client_window.hpp"
#include "window/assets.hpp"
#include "window/startup.hpp"
#include "window/window.hpp"
#include "worker/login.hpp"
#include "worker/worker.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::Json;
using namespace std::chrono_literals;

// Each step gets this long; a sanitized build on two busy cores is slow, a working one is not.
constexpr auto kStepLimit = 60s;

constexpr char kPlaytestName[] = "Moorland Trial";

// The stand-in game: says who it is and who plays, on both of its outputs, then runs until it
// is stopped (its sleeps are processes of its group too).
constexpr char kGameScript[] = R"sh(#!/bin/sh
name=unknown
while [ $# -gt 0 ]; do
  if [ "$1" = -name ] && [ $# -gt 1 ]; then name=$2; shift; fi
  shift
done
echo "moorland: process $$ is up"
echo "moorland: playing as $name"
echo "moorland: waiting to be stopped" >&2
while :; do sleep 1; done
)sh";

// The browser: fetches the login page it is given, picks the account "guest" from its list and
// presses "Log in", noting each step in {log}.
std::string browser_script(const fs::path& log) {
    return "#!/bin/sh\n"
           "log='" + log.string() + "'\n"
           R"sh(url=$1
echo "opened $url" >>"$log"
page=$(curl -sS --max-time 20 "$url" 2>>"$log") || { echo "the page did not load" >>"$log"; exit 1; }
key=$(printf '%s\n' "$page" | sed -n 's/.*name="key" value="\([^"]*\)".*/\1/p')
id=$(printf '%s\n' "$page" | sed -n 's/.*name="discord_id" value="\([0-9]*\)"[^>]*> guest (Guest)<.*/\1/p')
echo "key ${#key} characters, account $id" >>"$log"
curl -sS --max-time 20 --data "key=$key&discord_id=$id&action=allow" "${url%%\?*}" >>"$log" 2>&1
echo "answered" >>"$log"
)sh";
}

harness::ServerState playtest_state() {
    harness::StoredPlaytest playtest = harness::local_playtest_record("moorland", kPlaytestName, "moorland", "sh game.sh");
    playtest.settings.init = "fov=90\n";
    harness::ServerState state = harness::minimal_records();
    state.playtests = {playtest};
    return state;
}

// A negative id names a process group.
bool process_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

struct EndToEnd : ::testing::Test {
    harness::ScratchDir dir = harness::make_temp_dir("brenmoor-e2e");
    harness::DevServer server;
    std::optional<std::string> previous_browser;
    std::unique_ptr<testing_support::ClientWindow> client_window;

    testing_support::WindowDriver& ui() { return client_window->ui; }
    App& app() { return *client_window->app; }

    void SetUp() override {
        if (const char* browser = std::getenv("BROWSER")) previous_browser = browser;

        const fs::path data = dir.path / "server";
        ASSERT_TRUE(harness::write_file(data / "moorland", "game.sh", kGameScript).ok());
        ASSERT_TRUE(harness::write_file(data / "moorland", "Data/moor.map", std::string(4096, 'm')).ok());
        ASSERT_TRUE(harness::write_state(data, playtest_state()).ok());
        harness::DevServerOptions options;
        options.data_dir = data;
        Result<harness::DevServer> started = harness::start_devserver(options);
        ASSERT_TRUE(started.ok()) << started.error().text();
        server = std::move(started).value();
        // The server rebuilds every playtest at start-up; the client sees the finished one.
        Result<Json> builds = harness::fault(server, {{"cmd", "wait_builds"}});
        ASSERT_TRUE(builds.ok()) << builds.error().text();
        ASSERT_EQ((*builds)["builds"].value("moorland", ""), "ready") << builds->dump();

        // A fresh client folder whose client.ini names the server.
        const fs::path client = dir.path / "client";
        ASSERT_TRUE(harness::write_file(client, "client.ini", "[client]\nserver_url=" + server.url + "\n").ok());
        ASSERT_TRUE(harness::write_file(dir.path, "browser.sh", browser_script(dir.path / "browser.log")).ok());
        fs::permissions(dir.path / "browser.sh", fs::perms::owner_all);
        // Set before any thread of the client starts.
        ASSERT_EQ(::setenv("BROWSER", (dir.path / "browser.sh").c_str(), 1), 0);

        auto client_started = testing_support::start_client_window(client);
        ASSERT_TRUE(client_started.ok()) << client_started.error().text();
        client_window = std::move(client_started).value();
        ASSERT_EQ(read_settings(client_window->app->handles.settings).server_url, server.url);
        client_window->ui.extra_dump = [this] {
            return "browser log:\n" + harness::read_file(dir.path / "browser.log");
        };
    }

    void TearDown() override {
        client_window.reset();
        if (previous_browser) {
            ::setenv("BROWSER", previous_browser->c_str(), 1);
        } else {
            ::unsetenv("BROWSER");
        }
    }

    // Logs in through the browser script; the client connects and lists the playtest.
    void log_in() {
        ASSERT_TRUE(ui().wait_until("the log-in screen offers its button",
                                    [&] { return ui().shows_enabled_button("Log in with Discord"); }));
        ASSERT_TRUE(ui().click(WidgetKind::Button, "Log in with Discord"));
        ASSERT_TRUE(ui().wait_until("the playtest's card offers Start Playtest", [&] {
            return ui().shows_text(kPlaytestName) && ui().shows_enabled_button("Start Playtest");
        }));
    }

    // The game's process id from its first line in the console.
    std::optional<pid_t> game_pid() const {
        constexpr std::string_view prefix = "moorland: process ";
        for (const WidgetRecord& w : client_window->ui.recorder.widgets) {
            if (!w.text.starts_with(prefix)) continue;
            const long pid = std::strtol(w.text.c_str() + prefix.size(), nullptr, 10);
            if (pid > 0) return static_cast<pid_t>(pid);
        }
        return std::nullopt;
    }
};

TEST_F(EndToEnd, LogInStartThePlaytestReadItsOutputAndForceStopIt) {
    ASSERT_NO_FATAL_FAILURE(log_in());
    EXPECT_TRUE(ui().shows_text("guest \u00b7 Guest")) << ui().dump();  // the top bar names the user and role
    ASSERT_TRUE(ui().click(WidgetKind::Button, "Start Playtest"));

    // Synced, then started: the card offers only Force Stop.
    ASSERT_TRUE(ui().wait_until("the game runs", [&] {
        return ui().shows_enabled_button("Force Stop") && ui().find(WidgetKind::Button, "Start Playtest") == nullptr;
    }));
    ASSERT_TRUE(app().running.has_value());
    EXPECT_EQ(app().running->name, kPlaytestName);

    ASSERT_TRUE(ui().click(WidgetKind::Selectable, "Console"));
    ASSERT_TRUE(ui().wait_until("the console shows the game's output", [&] {
        return ui().shows_text(std::string("==== Starting ") + kPlaytestName + " ====") &&
               ui().shows_text("moorland: process ") && ui().shows_text("moorland: playing as guest") &&
               ui().shows_text("moorland: waiting to be stopped");
    }));
    EXPECT_TRUE(ui().shows_text(std::string("Running: ") + kPlaytestName));
    const std::optional<pid_t> pid = game_pid();
    ASSERT_TRUE(pid.has_value()) << ui().dump();
    EXPECT_FALSE(process_gone(*pid));
    ui().save_screenshot("end-to-end-console");

    ASSERT_TRUE(ui().click(WidgetKind::Selectable, "Playtest"));
    ASSERT_TRUE(ui().wait_until("the card offers Force Stop again", [&] { return ui().shows_enabled_button("Force Stop"); }));
    ASSERT_TRUE(ui().click(WidgetKind::Button, "Force Stop"));
    ASSERT_TRUE(ui().wait_until("the card is back to its idle buttons", [&] {
        return ui().shows_enabled_button("Start Playtest") && ui().shows_enabled_button("Sync") &&
               ui().find(WidgetKind::Button, "Force Stop") == nullptr;
    }));
    EXPECT_FALSE(app().running.has_value());
    EXPECT_TRUE(ui().shows_text(std::string(kPlaytestName) + ": sh was force-stopped.")) << ui().dump();
    EXPECT_TRUE(testing_support::eventually([&] { return process_gone(*pid); }, kStepLimit))
        << "the game's process " << *pid << " is still there";
    EXPECT_TRUE(process_gone(-*pid)) << "a process of the game's group is still there";
}

// A Start whose download the server holds back: the status bar offers Stop beside the progress
// line; Stop ends the sync, the status line says so, nothing is launched, and what arrived stays
// as the partial download.
TEST_F(EndToEnd, StopEndsASyncThatDownloadsAndAStartLaunchesNothing) {
    ASSERT_NO_FATAL_FAILURE(log_in());
    Result<Json> fault = harness::fault(
        server, {{"cmd", "file_fault"}, {"path", "Data/moor.map"}, {"stall_after", 1000}, {"stall_ms", 60'000}});
    ASSERT_TRUE(fault.ok()) << fault.error().text();

    ASSERT_TRUE(ui().click(WidgetKind::Button, "Start Playtest"));
    ASSERT_TRUE(ui().wait_until("the status bar offers Stop while the file downloads", [&] {
        return ui().shows_enabled_button("\u23F9 Stop") && ui().shows_text("Downloading ");
    }));
    ui().save_screenshot("sync-stop");
    ASSERT_TRUE(ui().click(WidgetKind::Button, "\u23F9 Stop"));
    ASSERT_TRUE(ui().wait_until("the sync has stopped", [&] {
        return ui().shows_text("Sync stopped") && ui().find(WidgetKind::Button, "\u23F9 Stop") == nullptr &&
               ui().shows_enabled_button("Start Playtest");
    }));
    EXPECT_FALSE(app().running.has_value());
    const fs::path partial = dir.path / "client" / "playtests" / "moorland" / "Data" / "moor.map.ptdl";
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(dir.path / "client" / "playtests" / "moorland" / "Data" / "moor.map"));
}

}  // namespace
}  // namespace brenmoor
