// The player's options row: user name, the two checkboxes and the drag values, each saved to
// client.ini as soon as it changes.
#pragma once

#include "screens/player_options_state.hpp"

namespace brenmoor {

struct App;

void draw_player_options(App& app);

}  // namespace brenmoor
