// The interface's scale for a monitor's content scale.
#include "window/ui_scale_rules.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

TEST(UiScale, FollowsTheMonitorWithinItsBounds) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, y, scale;
    };
    // Infinity gives 1 and not the upper bound: it counts as unreadable, while 6 is a real reading
    // and is cut to 4.
    const Case cases[] = {
        {1.0f, 1.0f, 1.0f},  {1.25f, 1.25f, 1.25f}, {1.5f, 1.5f, 1.5f}, {2.0f, 2.0f, 2.0f},
        {1.0f, 2.0f, 2.0f},  // the larger axis
        {0.5f, 0.5f, 1.0f},  {6.0f, 6.0f, 4.0f},    {0.0f, 0.0f, 1.0f}, {-2.0f, -2.0f, 1.0f},
        {nan, nan, 1.0f},    {inf, inf, 1.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(ui_scale_for(c.x, c.y), c.scale) << c.x << " x " << c.y;
}

TEST(UiScale, OnlyARealChangeRebuildsTheFonts) {
    EXPECT_FALSE(ui_scale_changed(1.0f, 1.0f));
    // The threshold is relative: 1 % of 2 is 0.02, so a step of 0.005 is ignored.
    EXPECT_FALSE(ui_scale_changed(2.0f, 2.005f));
    EXPECT_TRUE(ui_scale_changed(1.0f, 1.25f));
    // Shrinking counts too, as the difference is taken without its sign: 1 against 0.02.
    EXPECT_TRUE(ui_scale_changed(2.0f, 1.0f));
}

}  // namespace
}  // namespace brenmoor
