// What brenmoor-cli's main needs of its commands beside their table (cli_command_line.hpp):
// where the progress line may redraw itself, and the one way a line of trouble is printed.
#pragma once

#include <string_view>

namespace brenmoor {

// Whether standard output is a terminal: the progress line is then redrawn in place.
void set_standard_output_is_terminal(bool terminal);

// Writes one line to standard error through the safe text of server messages (it may hold a
// word of the command line).
void print_usage_problem(std::string_view problem);

}  // namespace brenmoor
