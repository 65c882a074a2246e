// The main view drawn in a real window at the client's size: the playtest list with an open
// Files section, a running game's card, and the console, each saved as a PNG in the build's
// screenshots folder for a human look and checked for widgets that overlap or leave the window.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "process/game_process.hpp"
#include "screens/app.hpp"
#include "screens/fonts.hpp"
#include "screens/widgets.hpp"
#include "testing/app_test_support.hpp"
#include "testing/display_test_support.hpp"
#include "window/assets.hpp"
#include "window/startup.hpp"
#include "window/window.hpp"

namespace brenmoor {
namespace {

using testing_support::AppHarness;

// Draws the app into one real window per test. Frames are drawn with the recorder attached, which
// notes the widgets and their places: click() finds its target in the latest record, and shoot()
// has it checked for overlaps. At least one frame must therefore be drawn before click().
struct MainViewShots : ::testing::Test {
    std::unique_ptr<GuiWindow> window;
    Fonts fonts;
    WidgetRecorder recorder;

    // A failed assertion here makes GoogleTest skip the test body, so the helpers can rely on
    // window being set.
    void SetUp() override {
        Result<testing_support::FontedWindow> opened =
            testing_support::open_fonted_window({"Brenmoor main view", kMainWindowWidth, kMainWindowHeight, std::nullopt});
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        window = std::move(opened->window);
        fonts = opened->fonts;
    }

    void frames(App& app, int count) {
        for (int i = 0; i < count; ++i) {
            // Cleared per frame so that the record describes the latest frame alone; otherwise a
            // widget would be listed once per frame and seem to overlap itself.
            recorder.widgets.clear();
            set_widget_recorder(&recorder);
            draw_frame(*window, [&] { update(app, fonts); });
            set_widget_recorder(nullptr);
            present_frame(*window);
        }
    }

    // A left click through the window's own input path on the widget whose text starts so.
    void click(App& app, std::string_view text) {
        const WidgetRecord* target = nullptr;
        for (const WidgetRecord& w : recorder.widgets) {
            // The last match wins. The pointer leads into recorder.widgets and is good only until
            // frames() clears it, so the position is used before that call.
            if (w.text.starts_with(text)) target = &w;
        }
        ASSERT_NE(target, nullptr) << text;
        // Tells ImGui's GLFW backend directly that the cursor is over the window, without waiting
        // for the real pointer to enter.
        ImGui_ImplGlfw_CursorEnterCallback(window->handle, GLFW_TRUE);
        glfwSetCursorPos(window->handle, (target->min.x + target->max.x) * 0.5, (target->min.y + target->max.y) * 0.5);
        ImGui_ImplGlfw_MouseButtonCallback(window->handle, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
        frames(app, 2);
        // Moves the cursor into the bottom right corner, away from the clicked widget, so that the
        // next picture does not show it hovered.
        glfwSetCursorPos(window->handle, kMainWindowWidth - 2.0, kMainWindowHeight - 2.0);
    }

    void shoot(App& app, const std::string& name) {
        // Lets the layout settle first. The pictured frame is then drawn separately, because
        // frames() presents what it draws and the back buffer has to be read before the swap,
        // after which its content is undefined.
        frames(app, 2);
        recorder.widgets.clear();
        set_widget_recorder(&recorder);
        draw_frame(*window, [&] { update(app, fonts); });
        set_widget_recorder(nullptr);
        const testing_support::Picture picture = testing_support::read_back_buffer(*window);
        present_frame(*window);
        testing_support::save_screenshot(picture, name);

        // The console's rows scroll in both directions: rows cut by its edges are expected.
        std::vector<WidgetRecord> widgets;
        for (const WidgetRecord& w : recorder.widgets) {
            if (w.window.find("/console") == std::string::npos) widgets.push_back(w);
        }
        testing_support::expect_inside_and_apart(widgets, name);
    }
};

// Events are applied to the app by hand, in place of a server. The stages build on each other: the
// playtests set up for the first picture stay in place for the second, and the game started there
// is ended after the last.
TEST_F(MainViewShots, PlaytestsFilesRunningGameAndConsole) {
    ClientSettings settings;
    settings.server_url = "http://127.0.0.1:8080";
    settings.username = "Tester_01";
    settings.synced_playtest = "Harbour Demo";
    AppHarness h(settings);
    App& app = *h.app;
    apply_event(app, event::Connection{"Connected"});
    apply_event(app, event::Server{HelloEvent{"Tester", 1, "Developer", std::nullopt}});
    apply_event(app, event::Server{PlaytestsEvent{{
        {"harbour", "Harbour Demo", PlaytestState::Open, BuildStatus::Ready, 5},
        {"market", "Night Market \u00e9t\u00e9", PlaytestState::Pending, BuildStatus::Building, 7},
        {"lighthouse", "Old Lighthouse", PlaytestState::Closed, BuildStatus::Failed, 9},
    }}});
    apply_event(app, event::Files{"harbour",
                                  {{"Harbour/Binaries/harbour.exe", "", 48'234'112},
                                   {"Harbour/Content/Paks/harbour-Windows.pak", "", 1'734'221'824},
                                   {"Harbour/Content/Movies/intro.mp4", "", 23'552'000},
                                   {"Harbour.exe", "", 214'528},
                                   {"Manifest_NonUFSFiles_Win64.txt", "", 1'024},
                                   {"Engine/Binaries/ThirdParty/steam_api64.dll", "", 298'384}}});
    apply_event(app, event::FileState{"harbour", "Harbour/Content/Paks/harbour-Windows.pak", 1'734'221'824,
                                      FileSyncState::Downloading});
    // intro.mp4 and steam_api64.dll get no state event, so the list also holds files without one.
    for (const char* done : {"Harbour/Binaries/harbour.exe", "Harbour.exe", "Manifest_NonUFSFiles_Win64.txt"}) {
        apply_event(app, event::FileState{"harbour", done, 0, FileSyncState::Present});
    }
    apply_event(app, event::Status{"Downloading 1 file, 1.6 GiB\u2026"});
    apply_event(app, event::Busy{true});

    frames(app, 2);
    // The count comes from the six files in the event above; adding one there changes this text.
    click(app, "6 Files, ");
    shoot(app, "main-view");

    // A running game: its card offers only Force Stop, the others are disabled.
    apply_event(app, event::Busy{false});
    // A real process plays the game, because RunningGame carries one. It ends by itself after 30
    // seconds if an assertion stops the test first.
    auto started = start_game_process({"sleep", "30"}, h.dir.path, false, [](std::string) {});
    ASSERT_TRUE(started.ok()) << started.error().text();
    // Ownership of the process moves to the app, so the end of the test reaches it through
    // app.running.
    apply_event(app, event::GameStarted{RunningGame{"harbour", "Harbour Demo", started->program, 5,
                                                    std::move(started->process)}});
    apply_event(app, event::Status{"Playtest started: Harbour Demo"});
    shoot(app, "main-view-running");

    app.main_view.tab = MainTab::Console;
    std::string output = "==== Starting Harbour Demo ====\n> Harbour.exe -width 1920 -height 1080 -name Tester_01\n";
    // i % 50 keeps the number at two digits: 10 to 59, then 10 again from i = 50.
    for (int i = 0; i < 60; ++i) {
        output += "[2026.12.15-14." + std::to_string(10 + i % 50) + "] LogStreaming: Display: Loaded package " +
                  std::to_string(i) + " /Game/Maps/Harbour_P (\u00e9t\u00e9 \u2714)\n";
    }
    // The closing text has no line feed, so the console is also pictured with an unfinished last
    // line.
    output += "LogInit: a very long line that goes on past the right edge of the console so that the horizontal "
              "scroll bar appears underneath the rows of the game's output\npending text without a line feed";
    apply_event(app, event::ConsoleLine{output});
    shoot(app, "console");

    terminate_game(app.running->process);
}

}  // namespace
}  // namespace brenmoor
