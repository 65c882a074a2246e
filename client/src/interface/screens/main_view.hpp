// The main view of a logged-in player: the options row, the tabs, and below them the playtest
// list with its cards, the console (console_view.hpp) or the administration area.
#pragma once

#include "screens/main_view_rules.hpp"

namespace brenmoor {

struct App;
struct Fonts;

// What the main view keeps between frames.
struct MainViewState {
    MainTab tab = MainTab::Playtest;
    // Set by a card's Force Stop; acted on once the list is drawn.
    bool force_stop_requested = false;
};

void draw_main_view(App& app, const Fonts& fonts);

}  // namespace brenmoor
