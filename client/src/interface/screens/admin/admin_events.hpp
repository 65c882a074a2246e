// The administration area's share of the events: the server data only administrators receive,
// converted for display as it arrives, the editor's save confirmations, and opening and
// closing the editor and the dialogs.
#pragma once

#include "lib/records.hpp"
#include "messages/messages.hpp"
#include "screens/admin/admin_area_state.hpp"

namespace brenmoor {

void apply_admin_event(AdminAreaState& admin, AdminPlaytestsEvent& event);
void apply_admin_event(AdminAreaState& admin, ProgressEvent& event);
void apply_admin_event(AdminAreaState& admin, UsersEvent& event);
void apply_admin_event(AdminAreaState& admin, DiscordEvent& event);
void apply_admin_event(AdminAreaState& admin, event::Releases& event);
void apply_admin_event(AdminAreaState& admin, event::Assets& event);
void apply_admin_event(AdminAreaState& admin, event::Roles& event);
void apply_admin_event(AdminAreaState& admin, event::Channels& event);
void apply_admin_event(AdminAreaState& admin, event::PlaytestSaved& event);

// The cards for a list that just arrived.
std::vector<AdminCard> admin_cards(const std::vector<PlaytestDetail>& list);
// A progress entry's texts converted for display.
PlaytestProgress progress_for_display(PlaytestProgress progress);

// Opens a new editor (or one on `detail`), replacing an open one without asking.
void open_playtest_editor(AdminAreaState& admin, const PlaytestDetail* detail);
void close_admin_editor(AdminAreaState& admin);
// The editor, a user action waiting for its hold and an open announcement dialog all go: at the
// end of a session or of the Administrator role, so that the next administrator never meets them.
void close_admin_dialogs(AdminAreaState& admin);
// The end of a session: the lists of playtests and users are forgotten and the dialogs closed.
void forget_admin_session(AdminAreaState& admin);

}  // namespace brenmoor
