// The log-in, connecting, no-access and update screens drawn in a real window at the client's
// size: each is saved as a PNG in the build's screenshots folder for a human look, and checked
// for widgets that overlap or leave the window.
#include <imgui.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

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

struct ScreenShots : ::testing::Test {
    std::unique_ptr<GuiWindow> window;
    Fonts fonts;

    void SetUp() override {
        Result<testing_support::FontedWindow> opened =
            testing_support::open_fonted_window({"Brenmoor screens", kMainWindowWidth, kMainWindowHeight, std::nullopt});
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        window = std::move(opened->window);
        fonts = opened->fonts;
    }

    // Draws a few frames of the whole window (layout settles over the first ones), saves the
    // last one as {name}.png and checks its widgets.
    void shoot(App& app, const std::string& name) {
        WidgetRecorder recorder;
        for (int frame = 0; frame < 3; ++frame) {
            recorder.widgets.clear();
            set_widget_recorder(&recorder);
            draw_frame(*window, [&] { update(app, fonts); });
            set_widget_recorder(nullptr);
        }
        const testing_support::Picture picture = testing_support::read_back_buffer(*window);
        present_frame(*window);
        testing_support::save_screenshot(picture, name);
        testing_support::expect_inside_and_apart(recorder.widgets, name);
    }
};

ClientSettings demo_settings() {
    ClientSettings settings;
    settings.server_url = "http://127.0.0.1:8080";
    settings.synced_playtest = "Harbour Demo";
    return settings;
}

TEST_F(ScreenShots, EachScreenIsDrawnWithoutOverlapsOrCutOffs) {
    AppHarness h(demo_settings());
    App& app = *h.app;

    app.login.error = "Login failed: the Discord authorisation was refused.";
    shoot(app, "log-in");

    app.login.error.clear();
    app.login.waiting = true;
    app.login.url = "http://127.0.0.1:8080/api/auth/authorize?state=…";
    shoot(app, "log-in-waiting");

    apply_event(app, event::LoggedIn{});
    apply_event(app, event::Connection{"Connection lost (maintenance); reconnecting…"});
    apply_event(app, event::Busy{true});
    apply_event(app, event::Status{"Checking 1,204 files…"});
    shoot(app, "connecting");

    apply_event(app, event::Busy{false});
    apply_event(app, event::Connection{"Connected"});
    apply_event(app, event::Server{HelloEvent{"Ünïcode Ñame!", 123456789012345678u, std::nullopt, std::nullopt}});
    apply_event(app, event::Status{"Asked the server to re-check your roles…"});
    shoot(app, "denied");

    apply_event(app, event::UpdateRequired{"20270101-120000-abc1234"});
    apply_event(app, event::UpdateFailed{"downloading update: hash mismatch: expected 1f0e…, got 9a7b…"});
    shoot(app, "update");

    app.update.in_progress = true;
    apply_event(app, event::Status{"Downloading update… 12.0 MiB of 48.5 MiB"});
    shoot(app, "update-downloading");
}

}  // namespace
}  // namespace brenmoor
