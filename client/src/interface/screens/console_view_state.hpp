// The Console tab's two buffers: the lines converted for display and as they arrived.
#pragma once

#include <string_view>

#include "process/console.hpp"

namespace brenmoor {

struct ConsoleState {
    ConsoleBuffer lines;     // converted for display
    ConsoleBuffer captured;  // the same lines as they arrived
};

// Adds a piece of output (or a line of the client's) to both buffers.
void append_console_output(ConsoleState& console, std::string_view text);
void clear_console_view(ConsoleState& console);

}  // namespace brenmoor
