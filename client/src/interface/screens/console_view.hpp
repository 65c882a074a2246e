// The Console tab: the running game's output and the lines the client adds, with "Copy all"
// and "Clear". The output is kept twice: as the game wrote it, which "Copy all" copies, and
// converted for display (ui_text) once when it arrives, which is drawn.
#pragma once

#include "screens/console_view_state.hpp"

namespace brenmoor {

struct App;
struct Fonts;

void draw_console(App& app, const Fonts& fonts);

}  // namespace brenmoor
