/*
 * Turns byte counts and Unix times into short display strings. size_text scales by 1024 with
 * floating-point division and formats one decimal; utc_time_text splits the seconds into whole
 * days and a remainder, has civil_from_days turn the days into a date with integer arithmetic
 * alone, and prints both. No time zone database or C time function is involved and nothing is
 * shared between calls, so both can run on several threads at once.
 */
#include "lib/text.hpp"

#include <array>
#include <charconv>
#include <cstdio>

namespace brenmoor {
namespace {

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// Proleptic Gregorian date of a day count since 1970-01-01 (days >= 0).
CivilDate civil_from_days(std::int64_t days) {
    // Years are counted from 1 March so that the leap day falls at the very end of a year. Day 0
    // gives z = 719468, era 4 and day_of_era 135080.
    const std::int64_t z = days + 719468;  // days since 0000-03-01
    const std::int64_t era = z / 146097;
    const std::int64_t day_of_era = z - era * 146097;
    // The divisions take out the leap days so that dividing by 365 stays exact at year ends;
    // 135080 gives year_of_era 369 and, below, day_of_year 306.
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months run from March = 0 to February = 11. Day 306 gives 10, which maps to January, day 1;
    // January and February belong to the next civil year, so 369 + 1600 + 1 = 1970.
    const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    static constexpr std::array<const char*, 3> units{"KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The bound on unit stops at GiB, so larger sizes just grow the number. The choice is made
    // before rounding, which is why 1048575 bytes prints as "1024.0 KiB".
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    // std::to_chars, unlike printf, never uses the locale's decimal separator.
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 1);
    return std::string(buffer.data(), result.ptr) + " " + units[unit];
}

std::string utc_time_text(std::uint64_t unix_seconds) {
    if (unix_seconds == 0) return "—";
    const auto days = static_cast<std::int64_t>(unix_seconds / 86400);
    const auto seconds_of_day = static_cast<unsigned>(unix_seconds % 86400);
    const CivilDate date = civil_from_days(days);
    std::array<char, 48> buffer{};
    // %04 is a minimum width, so year 10000 prints five digits. Even the largest input gives a
    // 12-digit year and 24 characters, so n stays below the buffer size and is the exact length.
    const int n = std::snprintf(buffer.data(), buffer.size(), "%04lld-%02u-%02u %02u:%02u",
                                static_cast<long long>(date.year), date.month, date.day,
                                seconds_of_day / 3600, seconds_of_day % 3600 / 60);
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace brenmoor
