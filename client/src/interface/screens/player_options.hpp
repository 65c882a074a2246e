// The player's options row: user name, the two checkboxes and the drag values, each saved to
// client.ini as soon as it changes.
#pragma once

#include <string>

namespace brenmoor {

struct App;

// The options row's editing copies of the player's options, filled from client.ini at start-up
// (and the user name when the hello rule sets it).
struct PlayerOptionsState {
    std::string user_name;
    bool maximize = true;
    bool borderless = false;
    int width = 1920;
    int height = 1080;
};

void draw_player_options(App& app);

}  // namespace brenmoor
