// How fast a download goes and how long it has left: a moving average of the bytes that arrived
// over the last few seconds, and the texts the window and the command line show beside the
// progress line ("1.5 MiB/s, 2 min 05 s left").
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace brenmoor {

struct TransferRate {
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{5};

    struct Sample {
        Clock::time_point at;
        std::uint64_t bytes = 0;  // downloaded so far
    };
    std::deque<Sample> samples;  // oldest first, spanning at most the window and one more

    // Notes how many bytes have arrived by `at` (samples come in time order).
    void add(Clock::time_point at, std::uint64_t bytes);
    // Bytes per second over the window; none before half a second of samples.
    std::optional<double> bytes_per_second() const;
};

// "45 s", "3 min 07 s", "1 h 05 min".
std::string time_left_text(std::uint64_t seconds);

// "{rate}/s, {time} left" for `remaining` bytes at `bytes_per_second`; the rate alone when it is
// zero; "{rate}/s, almost done" when under a second is left.
std::string speed_text(double bytes_per_second, std::uint64_t remaining);

}  // namespace brenmoor
