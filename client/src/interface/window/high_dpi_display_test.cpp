// The window on a high-DPI screen: the log-in screen at a content scale of 2 (Xft.dpi 192, as a
// desktop set to 200 % announces it) draws its text twice as tall as at scale 1, rasterised at
// that size, in a window twice as large, with nothing cut off; and a window whose monitor
// changes scale rebuilds its fonts for the new one.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "harness.hpp"
#include "testing/client_window.hpp"
#include "testing/display_test_support.hpp"
#include "window/startup.hpp"
// Last: Xlib's macros trip over the project's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using testing_support::Picture;

// The X resource a desktop's settings write for its scale; GLFW reads it when it starts. Each
// window test has a display of its own.
void announce_xft_dpi(int dpi) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.data()), static_cast<int>(resources.size()));
    XSync(display, False);
    XCloseDisplay(display);
}

// Rows of the widget's box (in points, drawn at `scale` pixels each) that hold a light pixel:
// the height of its text, in pixels.
int text_height(const Picture& picture, const WidgetRecord& widget, float scale) {
    const int x0 = static_cast<int>(widget.min.x * scale);
    const int x1 = std::min(picture.width, static_cast<int>(widget.max.x * scale));
    const int y0 = static_cast<int>(widget.min.y * scale);
    const int y1 = std::min(picture.height, static_cast<int>(widget.max.y * scale));
    int top = -1;
    int bottom = -1;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const unsigned char* p = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4];
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) {
                if (top < 0) top = y;
                bottom = y;
                break;
            }
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

struct LoginShot {
    float scale = 0;
    int window_width = 0;
    int heading_height = 0;
    int button_height = 0;
};

LoginShot log_in_screen_at(int dpi, const fs::path& folder, const std::string& name) {
    announce_xft_dpi(dpi);
    LoginShot shot;
    auto started = testing_support::start_client_window(folder);
    EXPECT_TRUE(started.ok()) << started.error().text();
    if (!started.ok()) return shot;
    testing_support::WindowDriver& ui = (*started)->ui;
    EXPECT_TRUE(ui.wait_until("the log-in screen shows", [&] { return ui.shows_enabled_button("Log in with Discord"); }));
    Picture picture;
    ui.frame(&picture);
    testing_support::save_screenshot(picture, name);
    testing_support::expect_inside_and_apart(ui.recorder.widgets, name);
    shot.scale = (*started)->window->ui_scale;
    shot.window_width = picture.width;
    const WidgetRecord* heading = ui.find(WidgetKind::Text, "Brenmoor");
    const WidgetRecord* button = ui.find(WidgetKind::Button, "Log in with Discord");
    EXPECT_NE(heading, nullptr) << ui.dump();
    EXPECT_NE(button, nullptr) << ui.dump();
    if (heading != nullptr) shot.heading_height = text_height(picture, *heading, shot.scale);
    if (button != nullptr) shot.button_height = text_height(picture, *button, shot.scale);
    return shot;
}

TEST(HighDpi, TheLogInScreenAtScaleTwoIsTwiceAsLargeAndWhole) {
    harness::ScratchDir dir = harness::make_temp_dir("high-dpi");
    ASSERT_TRUE(harness::write_file(dir.path, "client.ini", "[client]\nserver_url=http://127.0.0.1:9\n").ok());
    const LoginShot one = log_in_screen_at(96, dir.path, "login-scale-1");
    const LoginShot two = log_in_screen_at(192, dir.path, "login-scale-2");
    EXPECT_FLOAT_EQ(one.scale, 1.0f);
    EXPECT_FLOAT_EQ(two.scale, 2.0f);
    EXPECT_EQ(one.window_width, kMainWindowWidth);
    EXPECT_EQ(two.window_width, 2 * kMainWindowWidth);
    std::printf("text height in pixels at scale 1 and 2: heading %d and %d, button %d and %d\n", one.heading_height,
                two.heading_height, one.button_height, two.button_height);
    ASSERT_GT(one.heading_height, 5);
    ASSERT_GT(one.button_height, 5);
    // Twice as tall, give or take the pixel that rounding adds or takes at either edge.
    EXPECT_NEAR(two.heading_height, 2 * one.heading_height, 2) << one.heading_height << " → " << two.heading_height;
    EXPECT_NEAR(two.button_height, 2 * one.button_height, 2) << one.button_height << " → " << two.button_height;
}

// The display's size in pixels.
std::pair<int, int> screen_size() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return {0, 0};
    const std::pair<int, int> size{DisplayWidth(display, DefaultScreen(display)),
                                   DisplayHeight(display, DefaultScreen(display))};
    XCloseDisplay(display);
    return size;
}

// At 200 % the window asks for 1920 x 1280 pixels: on a screen as large or larger it gets them,
// on a 1080-pixel screen (the test command runs this test on one too) as much as the screen has.
TEST(HighDpi, TheFirstWindowAtScaleTwoStaysOnTheScreen) {
    harness::ScratchDir dir = harness::make_temp_dir("high-dpi-screen");
    ASSERT_TRUE(harness::write_file(dir.path, "client.ini", "[client]\nserver_url=http://127.0.0.1:9\n").ok());
    announce_xft_dpi(192);
    const auto [screen_width, screen_height] = screen_size();
    auto started = testing_support::start_client_window(dir.path);
    ASSERT_TRUE(started.ok()) << started.error().text();
    testing_support::WindowDriver& ui = (*started)->ui;
    ASSERT_TRUE(ui.wait_until("the log-in screen shows", [&] { return ui.shows_enabled_button("Log in with Discord"); }));
    Picture picture;
    ui.frame(&picture);
    std::printf("screen %d x %d: window %d x %d\n", screen_width, screen_height, picture.width, picture.height);
    EXPECT_EQ(picture.width, std::min(screen_width, 2 * kMainWindowWidth));
    EXPECT_EQ(picture.height, std::min(screen_height, 2 * kMainWindowHeight));
    testing_support::save_screenshot(picture, "login-scale-2-on-" + std::to_string(screen_height));
}

TEST(HighDpi, ANewMonitorScaleRebuildsTheFontsAtItsSize) {
    harness::ScratchDir dir = harness::make_temp_dir("high-dpi-change");
    ASSERT_TRUE(harness::write_file(dir.path, "client.ini", "[client]\nserver_url=http://127.0.0.1:9\n").ok());
    announce_xft_dpi(96);
    auto started = testing_support::start_client_window(dir.path);
    ASSERT_TRUE(started.ok()) << started.error().text();
    GuiWindow& window = *(*started)->window;
    testing_support::WindowDriver& ui = (*started)->ui;
    ASSERT_TRUE(ui.wait_until("the log-in screen shows", [&] { return ui.shows_enabled_button("Log in with Discord"); }));
    const float body = window.fonts.body->FontSize;

    // What the content-scale callback does when the window moves to a 150 % monitor.
    window.new_ui_scale = 1.5f;
    ui.frame();
    EXPECT_FLOAT_EQ(window.ui_scale, 1.5f);
    EXPECT_FLOAT_EQ(window.fonts.body->FontSize, body * 1.5f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1.0f / 1.5f);
    ASSERT_TRUE(ui.click(WidgetKind::Button, "Log in with Discord")) << "the pointer still lands on the button";
}

}  // namespace
}  // namespace brenmoor
