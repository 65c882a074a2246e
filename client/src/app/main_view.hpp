// The main view of a logged-in player: the options row, the tabs, the playtest list with its
// cards and Files sections, and the game's console.
#pragma once

#include <cstdint>
#include <string>

namespace brenmoor {

struct App;
struct Fonts;

// What the main view keeps between frames.
struct MainViewState {
    // Set by a card's Force Stop; acted on once the list is drawn.
    bool force_stop_requested = false;
};

void draw_main_view(App& app, const Fonts& fonts);

}  // namespace brenmoor
