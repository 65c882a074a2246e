// How brenmoor-cli shows a download's progress. On a terminal: one line, redrawn in place at
// most ten times a second and closed by the next status line. Piped into a file or a program: a
// line when a download starts, every few seconds and when it ends, never the same line twice,
// its counts never going back (the download's threads report one after another, not in order).
// Pure: each function returns the text to write.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sync/sync_plan.hpp"

namespace brenmoor {

struct ProgressPrinter {
    using Clock = std::chrono::steady_clock;

    bool terminal = false;
    bool shown = false;           // a progress line of this download was written
    std::size_t line_width = 0;   // terminal: the bytes of the line on screen without its end; 0: none
    std::string last_line;        // the last progress line written
    Progress last{};              // its counts
    Clock::time_point last_at{};  // when it was written
};

inline constexpr auto kTerminalRedraw = std::chrono::milliseconds(100);
inline constexpr auto kPipedInterval = std::chrono::seconds(5);

// The text for a progress report at `now` (often none).
std::string progress_output(ProgressPrinter& printer, const Progress& progress,
                            const std::optional<std::string>& speed, ProgressPrinter::Clock::time_point now);

// The text for a status line: an open progress line is ended first. A status line also ends
// the download it follows: the next progress line is the first of another.
std::string status_output(ProgressPrinter& printer, std::string_view line);

// What is left to write when the command ends.
std::string finish_output(ProgressPrinter& printer);

}  // namespace brenmoor
