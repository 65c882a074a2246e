#include "net/rate_limit.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "lib/strings.hpp"

namespace brenmoor {
namespace {

using Clock = std::chrono::steady_clock;

// A transfer that was idle may not save up more than this much credit, so a burst after a pause
// stays short.
constexpr auto kBurst = std::chrono::milliseconds(50);
// Waits are cut into slices this long, so a stop or a change of limit is seen soon.
constexpr auto kSlice = std::chrono::milliseconds(20);

// Reserves the next `bytes` at the current rate; returns when they are paid for, or none
// without a limit.
std::optional<Clock::time_point> reserve(RateLimit& limit, std::uint64_t bytes) {
    const std::uint64_t rate = limit.bytes_per_second.load();
    if (rate == 0) return std::nullopt;
    const auto now = Clock::now();
    std::lock_guard lock(limit.mutex);
    if (limit.paced_at != rate) {  // a new limit counts from now, not from the old debt
        limit.paced_at = rate;
        limit.paid_until = now;
    }
    limit.paid_until = std::max(limit.paid_until, now - kBurst);
    limit.paid_until += std::chrono::nanoseconds(static_cast<std::int64_t>(
        static_cast<double>(bytes) * 1e9 / static_cast<double>(rate)));
    return limit.paid_until;
}

}  // namespace

void set_rate_limit(RateLimit& limit, std::uint64_t bytes_per_second) { limit.bytes_per_second = bytes_per_second; }

void pace_bytes(RateLimit& limit, std::uint64_t bytes, const std::stop_token& stop) {
    const auto due = reserve(limit, bytes);
    if (!due) return;
    const std::uint64_t rate = limit.bytes_per_second.load();
    for (auto now = Clock::now(); now < *due; now = Clock::now()) {
        if (stop.stop_requested() || limit.bytes_per_second.load() != rate) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(*due - now, kSlice));
    }
}

std::optional<std::uint64_t> parse_rate(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double unit = 1;
    switch (text.back()) {
        case 'k': case 'K': unit = 1024.0; break;
        case 'm': case 'M': unit = 1024.0 * 1024; break;
        case 'g': case 'G': unit = 1024.0 * 1024 * 1024; break;
        default: break;
    }
    if (unit != 1) text.remove_suffix(1);
    const auto value = parse_decimal(text);
    if (!value) return std::nullopt;
    return whole_bytes_per_second(*value * unit);
}

}  // namespace brenmoor
