// The Console tab: the running game's output and the lines the client adds, with "Copy all"
// and "Clear". The output is kept twice: as the game wrote it, which "Copy all" copies, and
// converted for display (ui_text) once when it arrives, which is drawn.
#pragma once

#include <string_view>

#include "screens/console_view_state.hpp"

namespace brenmoor {

struct App;
struct Fonts;

// Adds a piece of output (or a line of the client's) to both buffers.
void append_console_output(ConsoleState& console, std::string_view text);
void clear_console_view(ConsoleState& console);

void draw_console(App& app, const Fonts& fonts);

}  // namespace brenmoor
