// The window's first size within the monitor's work area.
#include "window/window_size_rules.hpp"

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

// Runs window_box_within over a table of windows, frames and work areas, comparing the whole
// resulting box, or its absence when the window may stay as it is.
TEST(WindowSize, TheFirstSizeIsHeldWithinTheWorkArea) {
    struct Case {
        const char* what;
        ScreenBox window;
        WindowFrame frame;
        ScreenBox work_area;
        std::optional<ScreenBox> box;
    };
    // Takes 4 units of width and 32 of height, so a 1920 by 1040 work area leaves 1916 by 1008 for
    // content. The case without a frame shows the centring: y is 50 + (1024 - 600) / 2 = 262.
    const WindowFrame frame{2, 30, 2, 2};
    const Case cases[] = {
        {"fits at 100 %", {0, 0, 960, 640}, frame, {0, 0, 1920, 1040}, std::nullopt},
        {"fits exactly", {0, 0, 1916, 1008}, frame, {0, 0, 1920, 1040}, std::nullopt},
        {"200 % on a 1080-pixel screen with a task bar: as tall as fits, centred",
         {0, 0, 1920, 1280}, frame, {0, 0, 1920, 1040}, ScreenBox{2, 30, 1916, 1008}},
        {"a work area beside a panel", {0, 0, 1920, 1280}, frame, {64, 0, 1856, 1080}, ScreenBox{66, 30, 1852, 1048}},
        {"only too wide", {0, 0, 1500, 600}, {}, {100, 50, 1280, 1024}, ScreenBox{100, 262, 1280, 600}},
        {"no work area known", {0, 0, 1920, 1280}, frame, {0, 0, 0, 0}, std::nullopt},
        {"a tiny work area: still a window", {0, 0, 960, 640}, frame, {0, 0, 150, 100}, ScreenBox{2, 30, 200, 200}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window_box_within(c.window, c.frame, c.work_area), c.box) << c.what;
    }
}

}  // namespace
}  // namespace brenmoor
