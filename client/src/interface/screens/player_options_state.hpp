// The options row's editing copies of the player's options.
#pragma once

#include <string>

namespace brenmoor {

// The options row's editing copies of the player's options, filled from client.ini at start-up
// (and the user name when the hello rule sets it).
struct PlayerOptionsState {
    std::string user_name;
    bool maximize = true;
    bool borderless = false;
    int width = 1920;
    int height = 1080;
    bool auto_sync = false;
    float download_limit_mib = 0.0f;  // as shown and typed; the limit is whole bytes per second
    std::string playtest_folder;      // as typed; applied with Enter or when the box is left
};

}  // namespace brenmoor
