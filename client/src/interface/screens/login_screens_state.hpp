// What the log-in and update screens keep between frames.
#pragma once

#include <optional>
#include <string>

namespace brenmoor {

// What the log-in screen keeps: the attempt under way and the last failure (converted for
// display).
struct LoginScreenState {
    bool waiting = false;
    std::optional<std::string> url;  // the login page's address, once the attempt has one
    std::string error;
};

// What the update screen keeps; the server's version is converted for display.
struct UpdateScreenState {
    std::string server_version;
    bool in_progress = false;
    std::string error;
};

}  // namespace brenmoor
