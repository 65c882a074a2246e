/*
 * Holds the timing and wording behind the hold button, free of any drawing. advance_hold is the
 * one function here that changes the start time; the fraction and the text both derive from
 * held_for, so the bar and its label agree when given the same start and moment.
 */
#include "screens/admin/hold_confirm_rules.hpp"

#include <algorithm>

namespace brenmoor {

namespace {

constexpr Rgb kHoldRed{180, 40, 40};

std::chrono::milliseconds held_for(const HoldStart& started, HoldClock::time_point now) {
    if (!started) return std::chrono::milliseconds(0);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *started);
    // Clamped to 0 to 5000 ms, so the bar's fraction stays within 0 and 1 even when a late frame
    // overshoots.
    return std::clamp(elapsed, std::chrono::milliseconds(0), std::chrono::milliseconds(kHoldTime));
}

}  // namespace

HoldTexts hold_texts(const UserAction& action) {
    switch (action.kind) {
        case UserActionKind::Revoke:
            return {"Revoke the session of " + action.username + "?",
                    "Their session token is wiped and they are disconnected at once. They can log in again with "
                    "Discord.",
                    "Hold to revoke", kHoldRed};
        case UserActionKind::Ban:
            return {"Ban " + action.username + "?",
                    "Their session ends at once and they cannot log in or use the service until unbanned.",
                    "Hold to ban", kHoldRed};
        case UserActionKind::Unban:
            return {"Unban " + action.username + "?", "They will be able to log in and use the service again.",
                    "Hold to unban", kRunningGreen};
    }
    // Reached only by a value outside the enum; the texts are then empty.
    return {};
}

HoldOutcome advance_hold(HoldStart& started, bool held_over, HoldClock::time_point now) {
    if (!held_over) {
        started.reset();
        return HoldOutcome::Waiting;
    }
    // The first held frame starts at zero elapsed and returns Waiting. Later frames keep that
    // start, and exactly five seconds is enough to confirm.
    if (!started) started = now;
    return now - *started >= kHoldTime ? HoldOutcome::Confirmed : HoldOutcome::Waiting;
}

float hold_fraction(const HoldStart& started, HoldClock::time_point now) {
    return static_cast<float>(held_for(started, now).count()) /
           static_cast<float>(std::chrono::milliseconds(kHoldTime).count());
}

std::string hold_progress_text(const HoldStart& started, HoldClock::time_point now) {
    if (!started) return "Press and hold the button for 5 seconds";
    // Integer division cuts: 2349 ms gives 23 tenths, shown as "2.3 s / 5 s", and 4999 ms still
    // shows 4.9.
    const auto tenths = held_for(started, now).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s / 5 s";
}

}  // namespace brenmoor
