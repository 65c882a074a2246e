// The four screens between starting the client and the main view: log-in, connecting, no
// access and update required. Each is one column centred in the central area.
#pragma once

#include <optional>
#include <string>

namespace brenmoor {

struct App;
struct Fonts;

inline constexpr const char* kProductName = "Brenmoor";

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

void draw_log_in_screen(App& app, const Fonts& fonts);
void draw_connecting_screen(App& app, const Fonts& fonts);
void draw_denied_screen(App& app, const Fonts& fonts);
void draw_update_screen(App& app, const Fonts& fonts);

}  // namespace brenmoor
