// The Discord page's decisions: names for IDs, the servers whose roles and channels must be
// asked for, adding and removing bindings, the announcement channels' edits and the dialog's
// apply step.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/records.hpp"
#include "screens/admin/discord_page_state.hpp"

namespace brenmoor {

// "Any server" for 0, the server's name, or "Server {id}".
std::string guild_name(const DiscordInfo& info, std::uint64_t guild_id);
// "@{name}" from the server's fetched roles, else "Role {id}".
std::string role_name(const GuildLists& roles, std::uint64_t guild_id, std::uint64_t role_id);
// "#{name}" from the server's fetched channels, else "Channel {id}".
std::string channel_name(const GuildLists& channels, std::uint64_t guild_id, std::uint64_t channel_id);

// The servers of the bindings (or of the channels), in order, that are not 0 and not asked for
// yet; they are added to `requested`.
std::vector<std::uint64_t> guilds_to_request(const std::vector<std::uint64_t>& guild_ids,
                                             std::set<std::uint64_t>& requested);

// A server chosen in the add row: another server than before clears the role choice.
void choose_binding_guild(BindingPicker& picker, const DiscordRef& guild);
// "➕ Add": appends the binding unless an equal one exists; the role choice is cleared either
// way. Returns whether the settings changed.
bool add_binding(DiscordSettings& settings, const std::string& role, BindingPicker& picker);
void remove_binding(DiscordSettings& settings, const RoleBinding& binding);

// The announcement channel dialog.
AnnounceEditor open_announce_adder();
AnnounceEditor open_announce_edit(const AnnounceChannel& channel, const DiscordInfo& info);
// A server chosen in the dialog: another one than before clears the channel.
void choose_announce_guild(AnnounceEditor& editor, const DiscordRef& guild);
// Once the chosen server's channels are known, a channel known by its id only gets its name, or
// is dropped when the server has no such channel.
void resolve_announce_channel(AnnounceEditor& editor, const GuildLists& channels);
// The apply button: the channel to store, or none with "Choose a server and a channel.".
std::optional<AnnounceChannel> announce_result(AnnounceEditor& editor);
// Stores the result: the edited channel and any with the result's ids go, the result is
// appended and the list sorted by (server, channel), equal ones keeping their order.
void apply_announce_channel(DiscordSettings& settings, const std::optional<std::pair<std::uint64_t, std::uint64_t>>& editing,
                            AnnounceChannel result);
void remove_announce_channel(DiscordSettings& settings, const AnnounceChannel& channel);

// "{n} of 8": the channel's events that are not disabled.
std::string enabled_events_text(const AnnounceChannel& channel);

}  // namespace brenmoor
