// What the main view keeps between frames: the tab shown and a Force Stop waiting for the
// list to be drawn.
#pragma once

#include "screens/main_view_rules.hpp"

namespace brenmoor {

struct MainViewState {
    MainTab tab = MainTab::Playtest;
    // Set by a card's Force Stop; acted on once the list is drawn.
    bool force_stop_requested = false;
};

}  // namespace brenmoor
