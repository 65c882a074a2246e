// The window's frame loop: an idle window draws at most four frames a second, and a wake-up
// from another thread (an event queued for the interface) draws a frame without waiting for
// the next quarter second.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/display_test_support.hpp"
#include "window/window.hpp"

namespace brenmoor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the window for `length`, calling `meanwhile` on another thread, and counts its frames.
template <class Meanwhile>
int frames_during(Clock::duration length, Meanwhile meanwhile) {
    int frames = 0;
    Clock::time_point start;
    std::jthread other;
    const Status ran = run_window(
        {"Brenmoor frames", 320, 200, std::nullopt},
        [&]() -> Status {
            testing_support::keep_libraries_loaded();
            start = Clock::now();
            other = std::jthread([&](std::stop_token stop) { meanwhile(stop); });
            return Ok{};
        },
        [&](const Fonts&) {
            ++frames;
            if (Clock::now() - start >= length) {
                other.request_stop();
                request_window_close();
            }
        });
    EXPECT_TRUE(ran.ok()) << ran.error().text();
    return frames;
}

TEST(FramePacing, IdleFramesAreFewAndWakeUpsDrawAtOnce) {
    const int idle = frames_during(2s, [](std::stop_token) {});
    // Four a second, one at the start and one for the window's first events.
    EXPECT_LE(idle, 2 * 4 + 3);
    EXPECT_GE(idle, 2);

    std::atomic<int> wakes{0};
    const int woken = frames_during(2s, [&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            wake_window();
            ++wakes;
            std::this_thread::sleep_for(20ms);
        }
    });
    EXPECT_GT(woken, idle + 10) << wakes.load() << " wake-ups";
}

}  // namespace
}  // namespace brenmoor
