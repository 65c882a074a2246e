// The four screens between starting the client and the main view: log-in, connecting, no
// access and update required. Each is one column centred in the central area.
#pragma once

#include "screens/login_screens_state.hpp"

namespace brenmoor {

struct App;
struct Fonts;

inline constexpr const char* kProductName = "Brenmoor";

void draw_log_in_screen(App& app, const Fonts& fonts);
void draw_connecting_screen(App& app, const Fonts& fonts);
void draw_denied_screen(App& app, const Fonts& fonts);
void draw_update_screen(App& app, const Fonts& fonts);

}  // namespace brenmoor
