// The press-and-hold confirmation dialog of a user action: the button must be held for five
// seconds; releasing it or leaving it restarts the count, "Cancel", Escape or a click outside
// abandon the action.
#pragma once

#include <functional>

#include "screens/admin/hold_confirm_rules.hpp"

namespace brenmoor {

struct Fonts;

// Draws the dialog for `action` at the moment `now` and says how the frame ended.
HoldOutcome draw_hold_confirm(UserAction& action, HoldClock::time_point now, const Fonts& fonts);

// The same dialog for any action: its texts, and `body` drawn below the explanation.
HoldOutcome draw_hold_dialog(const char* id, const HoldTexts& texts, HoldStart& started, HoldClock::time_point now,
                             const Fonts& fonts, const std::function<void()>& body);

}  // namespace brenmoor
