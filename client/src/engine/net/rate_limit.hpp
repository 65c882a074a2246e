// One download limit for the whole process: every streamed body pays for its bytes here, so
// six download threads together stay under the limit rather than six times it. The limit may
// change while transfers run; the next piece of any transfer is paced at the new rate.
//
//   set_rate_limit(limit, 20 << 20);        // 20 MiB/s; 0: no limit
//   pace_bytes(limit, chunk.size(), stop);  // after each piece of a body
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

namespace brenmoor {

struct RateLimit {
    std::atomic<std::uint64_t> bytes_per_second{0};
    std::mutex mutex;
    // When the bytes let through so far are paid for, at the rate `paced_at`.
    std::chrono::steady_clock::time_point paid_until{};
    std::uint64_t paced_at = 0;
};

// 0: no limit. Takes effect for the next piece of every transfer.
void set_rate_limit(RateLimit& limit, std::uint64_t bytes_per_second);

// Waits until `bytes` more may pass under the limit (at once when there is none). A stop or a
// lifted limit ends the wait early.
void pace_bytes(RateLimit& limit, std::uint64_t bytes, const std::stop_token& stop);

// "20M", "512k", "1.5G", "0.5M" or plain bytes per second, as curl's --limit-rate reads them
// (binary units; "0" is no limit), rounded to the nearest byte per second. None for anything
// else, and for a rate below 1 byte per second, which would otherwise round to no limit.
std::optional<std::uint64_t> parse_rate(std::string_view text);

}  // namespace brenmoor
