// What the Discord page keeps between frames: the servers whose roles and channels were asked
// for, each role section's add row and the open announcement channel dialog.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/records.hpp"

namespace brenmoor {

using GuildLists = std::map<std::uint64_t, std::vector<DiscordRef>>;  // by Discord server id

// The add row of a role section.
struct BindingPicker {
    std::optional<DiscordRef> guild;
    std::optional<DiscordRef> role;
};

// The announcement channel dialog.
struct AnnounceEditor {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> editing;  // (guild, channel); none when adding
    std::vector<AnnouncePair> events;
    std::optional<DiscordRef> guild;
    std::optional<DiscordRef> channel;  // its name may be empty while only the id is known
    std::optional<std::string> error;
};

struct DiscordPageState {
    std::set<std::uint64_t> roles_requested;  // never emptied while the client runs
    std::set<std::uint64_t> channels_requested;
    std::map<std::string, BindingPicker> binding_pickers;  // by role name
    std::optional<AnnounceEditor> announce_editor;
};

}  // namespace brenmoor
