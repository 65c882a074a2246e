/*
 * Turns Discord ids into readable texts and edits the settings in memory; nothing here draws or
 * sends. The add row and the dialog collect choices in a picker or editor, and a server has to be
 * chosen before its role or channel because a change of server clears the latter. For an
 * announcement the path is open, choose, resolve the name, announce_result, then
 * apply_announce_channel with the ids kept in the editor. The functions that change settings leave
 * saving them to the caller.
 */
#include "screens/admin/discord_rules.hpp"

#include <algorithm>

#include "lib/playtest_helpers.hpp"

namespace brenmoor {

namespace {

// Returns null both when the server's list has not arrived and when the list lacks the id, so
// callers show the same fallback for either. The pointer leads into `lists` and holds just as long
// as that vector is unchanged.
const DiscordRef* find_ref(const GuildLists& lists, std::uint64_t guild_id, std::uint64_t id) {
    const auto list = lists.find(guild_id);
    if (list == lists.end()) return nullptr;
    const auto found = std::find_if(list->second.begin(), list->second.end(), [&](const DiscordRef& r) { return r.id == id; });
    return found == list->second.end() ? nullptr : &*found;
}

}  // namespace

std::string guild_name(const DiscordInfo& info, std::uint64_t guild_id) {
    // Zero stands for every server and is tested first, so it never ends up as "Server 0".
    if (guild_id == 0) return "Any server";
    for (const DiscordRef& guild : info.guilds) {
        if (guild.id == guild_id) return guild.name;
    }
    return "Server " + std::to_string(guild_id);
}

std::string role_name(const GuildLists& roles, std::uint64_t guild_id, std::uint64_t role_id) {
    if (const DiscordRef* role = find_ref(roles, guild_id, role_id)) return "@" + role->name;
    return "Role " + std::to_string(role_id);
}

std::string channel_name(const GuildLists& channels, std::uint64_t guild_id, std::uint64_t channel_id) {
    if (const DiscordRef* channel = find_ref(channels, guild_id, channel_id)) return "#" + channel->name;
    return "Channel " + std::to_string(channel_id);
}

std::vector<std::uint64_t> guilds_to_request(const std::vector<std::uint64_t>& guild_ids,
                                             std::set<std::uint64_t>& requested) {
    std::vector<std::uint64_t> out;
    for (const std::uint64_t id : guild_ids) {
        // insert() reports whether the id was new, which filters out repeats within this call as
        // well as ids from earlier ones.
        if (id != 0 && requested.insert(id).second) out.push_back(id);
    }
    return out;
}

void choose_binding_guild(BindingPicker& picker, const DiscordRef& guild) {
    if (!picker.guild || picker.guild->id != guild.id) picker.role.reset();
    // Assigned even when the id is the same, so the picker takes over a changed name while keeping
    // its role.
    picker.guild = guild;
}

bool add_binding(DiscordSettings& settings, const std::string& role, BindingPicker& picker) {
    if (!picker.guild || !picker.role) return false;
    const RoleBinding binding{role, picker.guild->id, picker.role->id};
    // Cleared after the binding has copied the id and before the duplicate test, so that both
    // outcomes leave the role empty and the server chosen.
    picker.role.reset();
    if (std::find(settings.bindings.begin(), settings.bindings.end(), binding) != settings.bindings.end()) return false;
    settings.bindings.push_back(binding);
    return true;
}

void remove_binding(DiscordSettings& settings, const RoleBinding& binding) {
    // Removes every equal entry, not just the first.
    std::erase(settings.bindings, binding);
}

AnnounceEditor open_announce_adder() { return {}; }

AnnounceEditor open_announce_edit(const AnnounceChannel& channel, const DiscordInfo& info) {
    AnnounceEditor editor;
    // Remembers the original ids, because the user may pick another server or channel before
    // applying and the old entry must still be found.
    editor.editing = std::pair{channel.guild_id, channel.channel_id};
    editor.events = channel.events;
    // If the bot is no longer in that server the choice stays empty, and announce_result refuses
    // until one is made.
    for (const DiscordRef& guild : info.guilds) {
        if (guild.id == channel.guild_id) editor.guild = guild;
    }
    // The empty name marks the channel as unresolved; resolve_announce_channel looks for exactly
    // this.
    editor.channel = DiscordRef{channel.channel_id, ""};
    return editor;
}

void choose_announce_guild(AnnounceEditor& editor, const DiscordRef& guild) {
    if (!editor.guild || editor.guild->id != guild.id) editor.channel.reset();
    editor.guild = guild;
}

void resolve_announce_channel(AnnounceEditor& editor, const GuildLists& channels) {
    // A channel that already has a name is left alone, so this can run repeatedly without undoing
    // a choice.
    if (!editor.guild || !editor.channel || !editor.channel->name.empty()) return;
    const auto list = channels.find(editor.guild->id);
    // An empty list counts as not known yet, which keeps the channel instead of dropping it.
    if (list == channels.end() || list->second.empty()) return;
    if (const DiscordRef* known = find_ref(channels, editor.guild->id, editor.channel->id)) {
        editor.channel->name = known->name;
    } else {
        editor.channel.reset();
    }
}

std::optional<AnnounceChannel> announce_result(AnnounceEditor& editor) {
    if (!editor.guild || !editor.channel) {
        editor.error = "Choose a server and a channel.";
        return std::nullopt;
    }
    return AnnounceChannel{editor.guild->id, editor.channel->id, editor.events};
}

void apply_announce_channel(DiscordSettings& settings, const std::optional<std::pair<std::uint64_t, std::uint64_t>>& editing,
                            AnnounceChannel result) {
    // Both tests are needed: moving (5, 9) to (5, 7) must remove the old (5, 9) and also an
    // existing (5, 7), or the channel would be listed twice. When adding, `editing` is empty and
    // just the second test applies.
    std::erase_if(settings.channels, [&](const AnnounceChannel& c) {
        const std::pair ids{c.guild_id, c.channel_id};
        return (editing && ids == *editing) || ids == std::pair{result.guild_id, result.channel_id};
    });
    // Moved from only after the erase, whose lambda still reads the result's ids.
    settings.channels.push_back(std::move(result));
    std::stable_sort(settings.channels.begin(), settings.channels.end(), [](const AnnounceChannel& a, const AnnounceChannel& b) {
        return std::pair{a.guild_id, a.channel_id} < std::pair{b.guild_id, b.channel_id};
    });
}

void remove_announce_channel(DiscordSettings& settings, const AnnounceChannel& channel) {
    std::erase(settings.channels, channel);
}

std::string enabled_events_text(const AnnounceChannel& channel) {
    return std::to_string(count_enabled_events(channel.events)) + " of 8";
}

}  // namespace brenmoor
