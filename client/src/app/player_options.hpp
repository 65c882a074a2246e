// The player's options row: user name, the two checkboxes and the drag values, each saved to
// client.ini as soon as it changes.
#pragma once

#include <string>

namespace brenmoor {

struct App;

// What the options row keeps between frames.
struct PlayerOptionsState {
    // The user-name field's editing buffer.
    std::string user_name;
};

void draw_player_options(App& app);

}  // namespace brenmoor
