// The press-and-hold confirmation of a user action: its texts per kind and the hold itself,
// measured on a monotonic clock (so tests can drive it).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "screens/admin/hold_confirm_state.hpp"
#include "screens/widgets.hpp"

namespace brenmoor {

inline constexpr std::chrono::seconds kHoldTime{5};

struct HoldTexts {
    std::string heading;
    std::string_view explanation;
    std::string_view button;
    Rgb colour;
};
HoldTexts hold_texts(const UserAction& action);

enum class HoldOutcome { Waiting, Confirmed, Cancelled };

// When the button's hold began; none while it is not held.
using HoldStart = std::optional<HoldClock::time_point>;

// One frame of the hold button: while it is held with the pointer over it the hold runs (from
// its first such frame) and confirms once five seconds have passed; otherwise it restarts.
HoldOutcome advance_hold(HoldStart& started, bool held_over, HoldClock::time_point now);
inline HoldOutcome advance_hold(UserAction& action, bool held_over, HoldClock::time_point now) {
    return advance_hold(action.hold_started, held_over, now);
}

// The bar's fill and text: "Press and hold the button for 5 seconds" without a hold, else
// "{elapsed} s / 5 s" with one decimal (tenths cut), the elapsed time capped at five seconds.
float hold_fraction(const HoldStart& started, HoldClock::time_point now);
std::string hold_progress_text(const HoldStart& started, HoldClock::time_point now);
inline float hold_fraction(const UserAction& action, HoldClock::time_point now) {
    return hold_fraction(action.hold_started, now);
}
inline std::string hold_progress_text(const UserAction& action, HoldClock::time_point now) {
    return hold_progress_text(action.hold_started, now);
}

}  // namespace brenmoor
