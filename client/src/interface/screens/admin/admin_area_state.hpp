// What the administration area holds: the server data only administrators receive, the
// selected page, each page's state and the open playtest editor; and what it is drawn with.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/records.hpp"
#include "messages/messages.hpp"
#include "screens/admin/admin_playtests_state.hpp"
#include "screens/admin/discord_page_state.hpp"
#include "screens/admin/playtest_editor_state.hpp"
#include "screens/admin/users_page_state.hpp"

namespace brenmoor {

// What the server sends administrators only; texts converted for display when they arrive.
struct AdminData {
    std::vector<PlaytestDetail> playtests;                // every playtest, in server order
    std::map<std::string, PlaytestProgress> progress;     // builds' progress, by slug
    std::vector<UserSummary> users;                       // names converted for display
    std::uint64_t users_generation = 0;                   // counts the lists, for the users page's cached order
    DiscordInfo discord_info;
    std::vector<ReleaseInfo> releases;
    std::vector<std::string> release_labels;                         // "{name} ({tag})", for display
    std::map<std::uint64_t, std::vector<AssetInfo>> assets;          // by release id
    std::map<std::uint64_t, std::vector<std::string>> asset_labels;  // "{name} ({size})", for display
    GuildLists guild_roles;
    GuildLists guild_channels;
};

enum class AdminTab { Playtests, Users, Discord };

struct AdminAreaState {
    AdminData data;
    AdminTab tab = AdminTab::Playtests;
    AdminPlaytestsState playtests_page;
    UsersPageState users_page;
    DiscordPageState discord_page;
    // The open playtest editor, at most one; it replaces the pages.
    std::optional<PlaytestEditor> editor;
    std::uint64_t editors_opened = 0;  // numbers the editors: each save names its editor
};

// What the administration area is drawn with: its own state, who looks at it, and the frame's
// command queue (sent once the frame is drawn). The area knows nothing else of the App.
struct AdminFrame {
    AdminAreaState& admin;
    std::uint64_t viewer_discord_id = 0;
    std::vector<BackendCommand>& commands;
};

inline void queue_command(AdminFrame& frame, BackendCommand command) {
    frame.commands.push_back(std::move(command));
}

}  // namespace brenmoor
