// The Console tab's two buffers: the lines converted for display and as they arrived.
#pragma once

#include <optional>
#include <string_view>

#include "process/console.hpp"
#include "process/crash_report.hpp"

namespace brenmoor {

struct ConsoleState {
    ConsoleBuffer lines;     // converted for display
    ConsoleBuffer captured;  // the same lines as they arrived
    // The last game crashed: its report, offered by "Save report…" until the next game starts.
    std::optional<CrashReport> crash;
};

// Adds a piece of output (or a line of the client's) to both buffers.
void append_console_output(ConsoleState& console, std::string_view text);
void clear_console_view(ConsoleState& console);

}  // namespace brenmoor
