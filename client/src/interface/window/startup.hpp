// Pieces of the start-up sequence that main() strings together.
#pragma once

#include <optional>

#include "window/icon.hpp"
#include "window/window.hpp"

namespace brenmoor {

inline constexpr int kMainWindowWidth = 960;
inline constexpr int kMainWindowHeight = 640;

// Sets up the TLS and HTTP libraries once for the whole process; doing it again is harmless.
void select_tls_backend();

// The built-in icon, or nothing (with a note on standard error) when it does not decode.
std::optional<Icon> load_window_icon();

WindowOptions main_window_options(std::optional<Icon> icon);

struct App;
struct Fonts;

// One frame of the App in the window: the App's own frame, then what it asked of the window
// (attention for a new build, closing).
void run_app_frame(App& app, const Fonts& fonts);

}  // namespace brenmoor
