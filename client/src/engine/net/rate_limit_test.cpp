// The shared download limit: rates as curl reads them, and pacing that several threads share.
#include "net/rate_limit.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

using Clock = std::chrono::steady_clock;

TEST(RateLimit, RatesReadLikeCurls) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"0", 0},
        {"1000", 1000},
        {"512k", 512u * 1024},
        {"20M", 20u << 20},
        {"1.5G", 3u << 29},
        {"2.25m", 9u << 18},
        {"", std::nullopt},
        {"M", std::nullopt},
        {"-1", std::nullopt},
        {"20MB", std::nullopt},
        {"1e6", std::nullopt},
        {"1.", std::nullopt},
        {"99999999999G", std::nullopt},
        // Fractions applied exactly, rounded to the byte, never down to "no limit".
        {"0.5M", 512u * 1024},
        {"0.5k", 512},
        {"1.4", 1},
        {"1.6", 2},
        {"0.001k", 1},
        {"0.0", 0},
        {"0.5", std::nullopt},
        {"0.0001k", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rate(c.text), c.bytes) << c.text;
}

// Four threads passing 2 MiB under one limit of 8 MiB/s need a quarter of a second together,
// less the one short burst the limit allows: one limit for all, not one each.
TEST(RateLimit, ThreadsShareOneLimit) {
    RateLimit limit;
    set_rate_limit(limit, 8u << 20);
    const auto began = Clock::now();
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 8; ++i) pace_bytes(limit, 64u << 10, {});
        });
    }
    threads.clear();
    EXPECT_GE(Clock::now() - began, std::chrono::milliseconds(250 - 50));
}

// A wait ends early when the limit is lifted or the transfer stopped; without a limit nothing waits.
TEST(RateLimit, LiftedLimitOrStopEndsTheWait) {
    RateLimit limit;
    pace_bytes(limit, std::uint64_t{1} << 40, {});  // no limit: returns at once

    set_rate_limit(limit, 1);
    std::jthread lifter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        set_rate_limit(limit, 0);
    });
    pace_bytes(limit, 1u << 20, {});  // a million seconds' worth
    lifter.join();

    set_rate_limit(limit, 1);
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop.request_stop();
    });
    pace_bytes(limit, 1u << 20, stop.get_token());
}

}  // namespace
}  // namespace brenmoor
