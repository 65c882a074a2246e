/*
 * Checks the moving average and its texts against times and byte counts given by hand, so nothing
 * sleeps or reads the real clock.
 */
#include "sync/transfer_rate.hpp"

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

using std::chrono::milliseconds;

TEST(TransferRate, AveragesOverTheLastFiveSeconds) {
    TransferRate rate;
    // A fixed start: the rate depends only on differences between samples, so any origin will do.
    const auto t0 = TransferRate::Clock::time_point{};
    rate.add(t0, 0);
    EXPECT_FALSE(rate.bytes_per_second());
    rate.add(t0 + milliseconds(400), 400'000);
    EXPECT_FALSE(rate.bytes_per_second()) << "under half a second says nothing yet";
    rate.add(t0 + milliseconds(1000), 1'000'000);
    EXPECT_DOUBLE_EQ(*rate.bytes_per_second(), 1'000'000.0);
    // Ten seconds at 1 MB/s, then two seconds of nothing: the window sees the slowdown.
    for (int ms = 1250; ms <= 10'000; ms += 250) rate.add(t0 + milliseconds(ms), 1000ull * ms);
    rate.add(t0 + milliseconds(12'000), 10'000'000);
    // The front sample is now the one at 7 s: 3,000,000 bytes in 5 s. An average over all twelve
    // seconds would give about 833,000.
    EXPECT_NEAR(*rate.bytes_per_second(), 600000.0, 1.0);  // from 7 s (7 MB) to 12 s (10 MB)
    // The bound shows that old samples are dropped; here the quarter seconds from 7 s to 10 s and
    // the one at 12 s remain, fourteen in all.
    EXPECT_LE(rate.samples.size(), 23u);
}

TEST(TransferRate, TextsOfTheSpeedAndTheTimeLeft) {
    struct Case {
        double rate;
        std::uint64_t remaining;
        const char* text;
    };
    // 180 MiB at 1.5 MiB/s take 120 s.
    const Case cases[] = {
        {1024.0 * 1024 * 1.5, 1024ull * 1024 * 180, "1.5 MiB/s, 2 min 00 s left"},
        {1024.0 * 1024, 1024ull * 1024 * 45 + 1, "1.0 MiB/s, 46 s left"},
        {1024.0, 1024ull * 3725, "1.0 KiB/s, 1 h 02 min left"},
        {1024.0 * 1024, 1000, "1.0 MiB/s, almost done"},
        {0.0, 1000, "0 B/s"},
    };
    for (const Case& c : cases) EXPECT_EQ(speed_text(c.rate, c.remaining), c.text);
    EXPECT_EQ(time_left_text(0), "0 s");
    EXPECT_EQ(time_left_text(59), "59 s");
    EXPECT_EQ(time_left_text(60), "1 min 00 s");
    EXPECT_EQ(time_left_text(3599), "59 min 59 s");
    EXPECT_EQ(time_left_text(3600), "1 h 00 min");
}

}  // namespace
}  // namespace brenmoor
