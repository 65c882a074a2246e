// Display texts shared by the client's screens: sizes and record times.
#pragma once

#include <cstdint>
#include <string>

namespace brenmoor {

// "{n} B" below 1024 bytes, else KiB, MiB or GiB (never a larger unit) with exactly one
// decimal: "1.5 KiB", "5000.0 GiB". Independent of the process locale.
std::string size_text(std::uint64_t bytes);

// Unix seconds as "YYYY-MM-DD HH:MM" in UTC (seconds dropped); 0 is shown as "—".
std::string utc_time_text(std::uint64_t unix_seconds);

}  // namespace brenmoor
