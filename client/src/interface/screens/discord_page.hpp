// The administration's "Discord" page: the super administrator, which Discord roles grant which
// playtest role, the roles the bot hands out for play tracking, and which channels receive
// which announcements. Every change is saved at once (at most one SaveDiscord a frame).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "screens/discord_rules.hpp"

namespace brenmoor {

struct App;
struct Fonts;

struct DiscordPageState {
    std::set<std::uint64_t> roles_requested;     // never emptied while the client runs
    std::set<std::uint64_t> channels_requested;
    std::map<std::string, BindingPicker> binding_pickers;  // by role name
    std::optional<AnnounceEditor> announce_editor;
};

void draw_discord_page(App& app, const Fonts& fonts);

}  // namespace brenmoor
