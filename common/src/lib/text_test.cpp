/*
 * Checks the two display functions against tables of exact strings, chosen around the points where
 * the output changes form: unit boundaries, the zero time, the minute, a leap day and the step to
 * a five-digit year.
 */
#include "lib/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace brenmoor {
namespace {

TEST(SizeText, Table) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // Each boundary is tested on both sides. 1126 / 1024 is 1.0996, which shows rounding to the
    // nearest decimal rather than cutting off. The largest 64-bit value becomes 2^64 as a double,
    // hence exactly 2^34 GiB.
    const std::vector<Case> cases = {
        {0, "0 B"},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1126, "1.1 KiB"},
        {1536, "1.5 KiB"},
        {1048575, "1024.0 KiB"},  // just below 1 MiB: stays in KiB, the decimal rounds up
        {1048576, "1.0 MiB"},
        {1572864, "1.5 MiB"},
        {734003200, "700.0 MiB"},
        {1073741824, "1.0 GiB"},
        {5368709120, "5.0 GiB"},
        {5368709120000, "5000.0 GiB"},
        {1099511627776, "1024.0 GiB"},
        {std::numeric_limits<std::uint64_t>::max(), "17179869184.0 GiB"},
    };
    // The input is streamed into the message so that a failure names the row that caused it.
    for (const auto& c : cases) {
        EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
    }
}

TEST(UtcTimeText, Table) {
    struct Case {
        std::uint64_t seconds;
        const char* text;
    };
    // 2000 is a leap year although it divides by 100, because it divides by 400; the row for 29
    // February covers that correction.
    const std::vector<Case> cases = {
        {0, "\u2014"},
        {1, "1970-01-01 00:00"},
        {59, "1970-01-01 00:00"},
        {60, "1970-01-01 00:01"},
        {1700000000, "2023-11-14 22:13"},  // 22:13:20, seconds dropped
        {951782400, "2000-02-29 00:00"},
        {4102444799, "2099-12-31 23:59"},
        {253402300799, "9999-12-31 23:59"},
        {253402300800, "10000-01-01 00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utc_time_text(c.seconds), c.text) << c.seconds;
    }
}

}  // namespace
}  // namespace brenmoor
