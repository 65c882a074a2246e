// What the player's screens ask of the backend while they draw: each effect is queued in App
// and carried out after the frame, in one place (apply_player_effects in app.cpp), as the
// administration area's commands are. No screen reaches the backend's handles itself.
#pragma once

#include <cstdint>
#include <functional>
#include <variant>

#include "settings/settings.hpp"

namespace brenmoor {

namespace player_effect {

struct StartLogin {};    // a login attempt on its own thread
struct CancelLogin {};   // the running attempt is overtaken: it may no longer report
struct ReconnectNow {};  // cut the live connection's wait short
struct RecheckRoles {};  // ask the server to check the roles again, and reconnect at once
struct StopSync {};      // the running sync stops
struct LogOut {};        // the session ends here: token forgotten, back to the log-in screen
// Changes client.ini's record and saves it; a failed save shows in the status line.
struct SaveSettings {
    std::function<bool(ClientSettings&)> change;
};
// The limit every download shares from now on, a running sync's too.
struct SetDownloadLimit {
    std::uint64_t bytes_per_second = 0;
};

}  // namespace player_effect

using PlayerEffect =
    std::variant<player_effect::StartLogin, player_effect::CancelLogin, player_effect::ReconnectNow,
                 player_effect::RecheckRoles, player_effect::StopSync, player_effect::LogOut,
                 player_effect::SaveSettings, player_effect::SetDownloadLimit>;

}  // namespace brenmoor
