// The main view of a logged-in player: the options row, the tabs, and below them the playtest
// list with its cards, the console (console_view.hpp) or the administration area.
#pragma once

#include "screens/main_view_state.hpp"

namespace brenmoor {

struct App;
struct Fonts;

void draw_main_view(App& app, const Fonts& fonts);

}  // namespace brenmoor
