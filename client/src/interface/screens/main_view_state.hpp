// What the main view keeps between frames: the tab shown, a Force Stop waiting for the list to
// be drawn and a removal waiting for its confirmation.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "screens/admin/hold_confirm_rules.hpp"
#include "screens/main_view_rules.hpp"

namespace brenmoor {

// A card's "Remove files…" waiting for its press-and-hold confirmation.
struct RemoveFilesAction {
    std::string slug;
    std::string name;  // converted for display
    bool with_saves = false;  // "Also remove saves"
    HoldStart hold_started;
};

struct MainViewState {
    MainTab tab = MainTab::Playtest;
    // Set by a card's Force Stop; acted on once the list is drawn.
    bool force_stop_requested = false;
    // Set by a card's "Remove files…"; its dialog is drawn after the list.
    std::optional<RemoveFilesAction> remove;
    std::function<HoldClock::time_point()> now = HoldClock::now;  // tests drive the hold
};

}  // namespace brenmoor
