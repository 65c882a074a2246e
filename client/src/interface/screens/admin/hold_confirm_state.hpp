// A user action (revoke, ban, unban) waiting for its press-and-hold confirmation, and the
// clock its hold is measured on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace brenmoor {

using HoldClock = std::chrono::steady_clock;

enum class UserActionKind { Revoke, Ban, Unban };

// An action on a user that waits for its confirmation.
struct UserAction {
    std::string username;  // converted for display
    std::uint64_t discord_id = 0;
    UserActionKind kind = UserActionKind::Revoke;
    std::optional<HoldClock::time_point> hold_started;  // none while the button is not held
};

}  // namespace brenmoor
