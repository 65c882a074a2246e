/*
 * Turns a running total of downloaded bytes into a speed and a time left. add() keeps a short
 * queue of samples, bytes_per_second() divides the growth between the oldest and the newest by the
 * time between them, and speed_text() words that rate together with the bytes still to come. The
 * queue has no lock of its own, so calls from several threads need one around them.
 */
#include "sync/transfer_rate.hpp"

#include <cmath>

#include "lib/text.hpp"

namespace brenmoor {

// The front goes only when the second sample alone spans the window. Two samples survive even a
// long pause, so a rate can still be worked out.
void TransferRate::add(Clock::time_point at, std::uint64_t bytes) {
    samples.push_back({at, bytes});
    // Keep one sample older than the window, so that the window is always covered.
    while (samples.size() > 2 && at - samples[1].at >= kWindow) samples.pop_front();
}

std::optional<double> TransferRate::bytes_per_second() const {
    if (samples.size() < 2) return std::nullopt;
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    const double seconds = std::chrono::duration<double>(last.at - first.at).count();
    // The difference is unsigned, so a total that went down would wrap to a huge speed.
    if (seconds < 0.5 || last.bytes < first.bytes) return std::nullopt;
    return static_cast<double>(last.bytes - first.bytes) / seconds;
}

std::string time_left_text(std::uint64_t seconds) {
    const auto two_digits = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min " + two_digits(seconds % 60) + " s";
    // Seconds are dropped from an hour on: 3725 s is 62 minutes, which reads "1 h 02 min".
    return std::to_string(seconds / 3600) + " h " + two_digits(seconds / 60 % 60) + " min";
}

std::string speed_text(double bytes_per_second, std::uint64_t remaining) {
    const std::string rate = size_text(static_cast<std::uint64_t>(std::llround(bytes_per_second))) + "/s";
    // Returning here also keeps a zero rate out of the division below.
    if (bytes_per_second < 1.0) return rate;
    const double seconds = static_cast<double>(remaining) / bytes_per_second;
    if (seconds < 1.0) return rate + ", almost done";
    // Rounded up: 45 MiB and one byte at 1 MiB/s reads 46 s.
    return rate + ", " + time_left_text(static_cast<std::uint64_t>(std::ceil(seconds))) + " left";
}

}  // namespace brenmoor
