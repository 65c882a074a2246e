// The Discord page: drawn from the administrators' Discord data, every change saved at once.
#include "screens/admin/discord_page.hpp"

#include <imgui.h>

#include <string_view>
#include <vector>

#include "lib/enums.hpp"
#include "lib/playtest_helpers.hpp"
#include "screens/admin/discord_rules.hpp"
#include "screens/admin/admin_area_state.hpp"
#include "screens/fonts.hpp"
#include "screens/widgets.hpp"

namespace brenmoor {

namespace {

constexpr float kPickerWidth = 220.0f;
constexpr float kDialogWidth = 520.0f;
constexpr float kAnnounceComboWidth = 200.0f;
constexpr float kModeComboWidth = 140.0f;
// ImGui takes the ID from the ### part; with nothing before it the name has no visible text.
constexpr const char* kAnnounceDialog = "###announce_editor";

// What a frame of the page asked for, sent after drawing.
struct PageRequests {
    std::vector<std::uint64_t> fetch_roles;
    std::vector<std::uint64_t> fetch_channels;
    bool refresh_roles = false;
    // Set when the frame's copy of the settings was edited; draw_discord_page then stores and
    // sends that copy as a whole.
    bool changed = false;
};

// A server's fetched list, when it arrived and is not empty.
const std::vector<DiscordRef>* fetched(const GuildLists& lists, std::uint64_t guild_id) {
    // The pointer leads into the stored lists, so it is meant for use within the frame: a later
    // roles or channels event replaces the list it points to.
    const auto found = lists.find(guild_id);
    return found != lists.end() && !found->second.empty() ? &found->second : nullptr;
}

// "@name" for roles, "#name" for channels.
std::vector<std::string> prefixed_names(std::string_view prefix, const std::vector<DiscordRef>& refs) {
    std::vector<std::string> names;
    names.reserve(refs.size());
    for (const DiscordRef& ref : refs) names.push_back(std::string(prefix) + ref.name);
    return names;
}

std::vector<std::string> guild_items(const DiscordInfo& info) {
    std::vector<std::string> items;
    for (const DiscordRef& guild : info.guilds) items.push_back(guild.name);
    return items;
}

// Saved bindings and channels hold only ids, and their names come from the lists of their servers.
// This asks for the lists those entries need, passing along the sets of servers already requested,
// which the pickers below also use.
void request_missing(AdminFrame& frame) {
    std::vector<std::uint64_t> binding_guilds;
    for (const RoleBinding& b : frame.admin.data.discord_info.settings.bindings) binding_guilds.push_back(b.guild_id);
    for (const std::uint64_t id : guilds_to_request(binding_guilds, frame.admin.discord_page.roles_requested)) {
        queue_command(frame, command::FetchRoles{id});
    }
    std::vector<std::uint64_t> channel_guilds;
    for (const AnnounceChannel& c : frame.admin.data.discord_info.settings.channels) channel_guilds.push_back(c.guild_id);
    for (const std::uint64_t id : guilds_to_request(channel_guilds, frame.admin.discord_page.channels_requested)) {
        queue_command(frame, command::FetchChannels{id});
    }
}

void draw_super_admin_row(const AdminFrame& frame, const Fonts& fonts) {
    text_in_font(fonts.strong, "Super administrator:");
    ImGui::SameLine();
    if (frame.admin.data.discord_info.super_admin_id == 0) {
        text("none \u2014 set super_admin_id in server.ini");
    } else {
        text(std::to_string(frame.admin.data.discord_info.super_admin_id));
        ImGui::SameLine();
        text("always an administrator, cannot be banned, only server.ini changes it");
    }
}

void draw_binding_picker(AdminFrame& frame, const std::string& role, DiscordSettings& copy, PageRequests& requests) {
    // Each role has its own picker in the page's state, so a half-finished choice lasts between
    // frames and does not show up in another role's section.
    BindingPicker& picker = frame.admin.discord_page.binding_pickers[role];
    const std::string guild_preview = picker.guild ? picker.guild->name : std::string("Choose a server\u2026");
    if (const auto picked = combo("##discord-guild-" + role, guild_preview, guild_items(frame.admin.data.discord_info), kPickerWidth)) {
        // guild_items keeps the order of guilds, so the picked index fits both lists.
        choose_binding_guild(picker, frame.admin.data.discord_info.guilds[*picked]);
    }
    ImGui::SameLine();
    // Looked up after the server combo, so a server chosen in this frame already brings its own
    // roles. A null pointer means the list is still missing or empty, and is passed on as null
    // items with the loading text.
    const std::vector<DiscordRef>* roles = picker.guild ? fetched(frame.admin.data.guild_roles, picker.guild->id) : nullptr;
    const std::vector<std::string> items = roles != nullptr ? prefixed_names("@", *roles) : std::vector<std::string>{};
    const std::string role_preview = picker.role ? "@" + picker.role->name : std::string("Choose a role\u2026");
    const auto picked_role = list_combo("##discord-rolepick-" + role, role_preview, roles != nullptr ? &items : nullptr,
                                        "Loading roles\u2026", kPickerWidth, picker.guild.has_value());
    // The index fits because prefixed_names keeps the order of the roles. This relies on
    // list_combo returning no pick when it was given no items, as roles is null then.
    if (picked_role) picker.role = (*roles)[*picked_role];
    ImGui::SameLine();
    // add_binding reports whether it altered the copy; with |= a false result does not erase a
    // change noted earlier in the frame.
    if (button("\u2795 Add###add-" + role, picker.guild && picker.role)) requests.changed |= add_binding(copy, role, picker);
    // This runs every frame, but insert succeeds only the first time for a server, so its roles
    // are asked for once. The request waits in the list until drawing is over.
    if (picker.guild && frame.admin.discord_page.roles_requested.insert(picker.guild->id).second) {
        requests.fetch_roles.push_back(picker.guild->id);
    }
}

// Draws one role's bindings with a remove button each, then the picker that adds another. Edits go
// into the copy and are only flagged in the requests; the tracking flag changes nothing but the
// text shown when there are no bindings.
void draw_role_section(AdminFrame& frame, const std::string& role, bool tracking, DiscordSettings& copy, const Fonts& fonts,
                       PageRequests& requests) {
    ImGui::PushFont(fonts.strong);
    const bool open = collapsing_header(role + "###discord-role-" + role, ImGuiTreeNodeFlags_DefaultOpen);
    // The font is popped before the early return, and the ID is pushed after it, so both stacks
    // stay balanced when the section is collapsed.
    ImGui::PopFont();
    if (!open) return;
    ImGui::PushID(role.c_str());
    // The rows are drawn from their own list, because remove_binding changes copy.bindings while
    // the loop runs. A removed row is still drawn to its end in this frame and is gone in the
    // next.
    std::vector<RoleBinding> bindings;
    for (const RoleBinding& b : copy.bindings) {
        if (b.role == role) bindings.push_back(b);
    }
    if (bindings.empty()) {
        text(tracking ? "The bot hands out no role for this yet." : "No Discord role grants this yet.");
    } else if (ImGui::BeginTable(("discord-bindings-" + role).c_str(), 3, ImGuiTableFlags_SizingFixedFit)) {
        for (std::size_t i = 0; i < bindings.size(); ++i) {
            const RoleBinding& b = bindings[i];
            // The rows hold the same remove button, so the row number is needed to tell their IDs
            // apart.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            text(guild_name(frame.admin.data.discord_info, b.guild_id));
            ImGui::TableNextColumn();
            text(role_name(frame.admin.data.guild_roles, b.guild_id, b.role_id));
            ImGui::TableNextColumn();
            if (remove_button()) {
                remove_binding(copy, b);
                requests.changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    space(4.0f);
    draw_binding_picker(frame, role, copy, requests);
    ImGui::PopID();
}

void draw_channels(AdminFrame& frame, DiscordSettings& copy, const Fonts& fonts, PageRequests& requests) {
    if (copy.channels.empty()) {
        text("No channel receives announcements yet.");
    } else if (ImGui::BeginTable("discord-channels", 4, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        for (const char* header : {"Server", "Channel", "Events", ""}) {
            ImGui::TableNextColumn();
            text_in_font(fonts.strong, header);
        }
        // A copy for the same reason as in draw_role_section: removing a channel must not disturb
        // the loop or the reference c.
        const std::vector<AnnounceChannel> channels = copy.channels;
        for (std::size_t i = 0; i < channels.size(); ++i) {
            const AnnounceChannel& c = channels[i];
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            text(guild_name(frame.admin.data.discord_info, c.guild_id));
            ImGui::TableNextColumn();
            text(channel_name(frame.admin.data.guild_channels, c.guild_id, c.channel_id));
            ImGui::TableNextColumn();
            text(enabled_events_text(c));
            ImGui::TableNextColumn();
            // This only fills the editor's state. The dialog is drawn later in the same frame by
            // draw_announce_dialog, and the settings stay as they are until its changes are
            // applied.
            if (button("\u270F Edit")) frame.admin.discord_page.announce_editor = open_announce_edit(c, frame.admin.data.discord_info);
            ImGui::SameLine();
            if (remove_button()) {
                remove_announce_channel(copy, c);
                requests.changed = true;
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    space(4.0f);
    if (button("\u2795 Add Channel")) frame.admin.discord_page.announce_editor = open_announce_adder();
}

// Draws the add or edit dialog while an announce editor exists. All choices are kept in the
// editor, so cancelling leaves the settings untouched; only a successful apply writes to the copy
// and marks it changed.
void draw_announce_dialog(AdminFrame& frame, DiscordSettings& copy, const Fonts& fonts, PageRequests& requests) {
    if (!frame.admin.discord_page.announce_editor) return;
    AnnounceEditor& editor = *frame.admin.discord_page.announce_editor;
    // end_dialog belongs to a dialog that has begun, so it is skipped on this path.
    if (!begin_dialog(kAnnounceDialog, kDialogWidth, true)) return;
    // Runs each frame before the previews are made, so that a channel list that has arrived since
    // can be used for the channel shown below.
    resolve_announce_channel(editor, frame.admin.data.guild_channels);
    text_in_font(fonts.heading, editor.editing ? "Edit Announcement Channel" : "Add Announcement Channel");
    space(8.0f);
    text("Server");
    ImGui::SameLine();
    const std::string guild_preview = editor.guild ? editor.guild->name : std::string("Choose a server\u2026");
    if (const auto picked = combo("##announce_guild", guild_preview, guild_items(frame.admin.data.discord_info), kAnnounceComboWidth)) {
        choose_announce_guild(editor, frame.admin.data.discord_info.guilds[*picked]);
    }
    ImGui::SameLine();
    text("Channel");
    ImGui::SameLine();
    const std::vector<DiscordRef>* channels =
        editor.guild ? fetched(frame.admin.data.guild_channels, editor.guild->id) : nullptr;
    const std::vector<std::string> items = channels != nullptr ? prefixed_names("#", *channels) : std::vector<std::string>{};
    std::string channel_preview = "Choose a channel\u2026";
    if (editor.channel) {
        // A channel whose name is not known is shown by its id: id 42 without a name reads
        // "Channel 42", with the name news "#news".
        channel_preview = editor.channel->name.empty() ? "Channel " + std::to_string(editor.channel->id)
                                                       : "#" + editor.channel->name;
    }
    const auto picked_channel = list_combo("##announce_channel", channel_preview, channels != nullptr ? &items : nullptr,
                                           "Loading channels\u2026", kAnnounceComboWidth, editor.guild.has_value());
    // As with the roles, the index fits the unprefixed list, and a pick is expected only when
    // there were items to pick from.
    if (picked_channel) editor.channel = (*channels)[*picked_channel];
    // The set is shared with request_missing and outlives the dialog, so reopening it for the same
    // server does not ask for the channels again.
    if (editor.guild && frame.admin.discord_page.channels_requested.insert(editor.guild->id).second) {
        requests.fetch_channels.push_back(editor.guild->id);
    }

    space(10.0f);
    text_in_font(fonts.strong, "Messages");
    space(4.0f);
    if (ImGui::BeginTable("announce_events", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        text_in_font(fonts.strong, "Event");
        ImGui::TableNextColumn();
        text_in_font(fonts.strong, "Sent as");
        std::vector<std::string> modes;
        // The labels are in the order of the enum's values, which lets the picked index below be
        // turned back into a mode.
        for (const AnnounceMode mode : EnumTraits<AnnounceMode>::values) modes.emplace_back(display_label(mode));
        for (const AnnounceEvent event : EnumTraits<AnnounceEvent>::values) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            text(display_label(event));
            ImGui::TableNextColumn();
            const std::string current(display_label(announce_mode_for(editor.events, event)));
            // The event's wire name goes into the ID, so that the combos of the table's rows do
            // not collide.
            if (const auto picked = combo("##announce-mode-" + std::string(wire_name(event)), current, modes, kModeComboWidth)) {
                set_announce_mode(editor.events, event, EnumTraits<AnnounceMode>::values[*picked]);
            }
        }
        ImGui::EndTable();
    }
    // Converted on the first drawing and kept, instead of once per frame.
    static const std::string apply_changes = ui_text("\U0001F4BE Apply changes");
    bool close = false;
    switch (dialog_footer(editor.error, editor.editing ? apply_changes : std::string("\u2795 Add channel"))) {
        case DialogChoice::None: break;
        case DialogChoice::Cancel: close = true; break;
        case DialogChoice::Apply:
            // Without a result the dialog stays open with its choices intact, and nothing is
            // saved.
            if (auto result = announce_result(editor)) {
                apply_announce_channel(copy, editor.editing, std::move(*result));
                requests.changed = true;
                close = true;
            }
            break;
    }
    // ImGui closes the popup that is currently begun, so this has to come before end_dialog.
    if (close) ImGui::CloseCurrentPopup();
    end_dialog();
    // Reset last, because editor refers to the object inside this optional. Once it is empty, the
    // check at the top keeps the dialog from being drawn in the next frame.
    if (close) frame.admin.discord_page.announce_editor.reset();
}

}  // namespace

// Draws the page from the stored Discord data and gathers what the user asked for, then queues the
// commands at the end. The sections and the dialog all edit one copy of the settings, so several
// changes in a frame lead to a single save.
void draw_discord_page(AdminFrame& frame, const Fonts& fonts) {
    request_missing(frame);
    PageRequests requests;
    draw_super_admin_row(frame, fonts);
    if (frame.admin.data.discord_info.guilds.empty()) {
        space(8.0f);
        text_wrapped_coloured(kErrorRed, "The bot is not in any Discord server yet, or its guild list has not been "
                                         "fetched. Invite it, then log in again.");
        // Nothing is lost by leaving here, as only the sections and the dialog below fill the
        // requests.
        return;
    }
    DiscordSettings copy = frame.admin.data.discord_info.settings;
    separator();
    if (ImGui::BeginChild("discord", ImVec2(0.0f, 0.0f))) {
        text_in_font(fonts.strong, "Roles");
        text_wrapped("A member holding any of these Discord roles gets that playtest role; the most privileged one "
                     "wins. Without a Guest role nobody can log in.");
        space(4.0f);
        for (const std::string_view role : kRoles) draw_role_section(frame, std::string(role), false, copy, fonts, requests);
        space(10.0f);
        separator();
        text_in_font(fonts.strong, "Play tracking");
        text_wrapped("The bot gives these out itself: members who hold Guest or better in the tool, or who launched a "
                     "playtest that is open now, get the Played role. Every other member of that server gets Not "
                     "Played, including unauthenticated members and anyone who never logged in. Checked every 30 "
                     "minutes, and whenever someone plays, logs in, or a playtest opens or closes.");
        text_wrapped("The bot needs Manage Roles with its own role above these two, and the Server Members Intent "
                     "enabled in the Developer Portal so it can see every member.");
        space(4.0f);
        static const std::string check = ui_text("\U0001F504 Check every member now");
        if (button(check)) requests.refresh_roles = true;
        hover_text("Runs the same check as the half-hourly sweep");
        space(4.0f);
        // These names are compared with the role field of the stored bindings, just like the names
        // in kRoles, so changing one here would hide the bindings saved under it.
        for (const char* role : {"Played", "Not Played"}) draw_role_section(frame, role, true, copy, fonts, requests);
        space(10.0f);
        separator();
        text_in_font(fonts.strong, "Announcements");
        text_wrapped("Each channel decides which events it receives: Disabled, Message, or Alert (which pings "
                     "@everyone).");
        space(4.0f);
        draw_channels(frame, copy, fonts, requests);
    }
    // Unlike EndTable, EndChild must be called whatever BeginChild returned.
    ImGui::EndChild();
    // Drawn after the child has ended, so the dialog does not belong to the scrolling area, and
    // after the buttons that open it, so a click takes effect in the same frame.
    draw_announce_dialog(frame, copy, fonts, requests);

    for (const std::uint64_t id : requests.fetch_roles) queue_command(frame, command::FetchRoles{id});
    for (const std::uint64_t id : requests.fetch_channels) queue_command(frame, command::FetchChannels{id});
    if (requests.refresh_roles) queue_command(frame, command::RefreshRoles{});
    if (requests.changed) {
        // The stored settings are updated at once, so the next frame draws the change without
        // waiting for an answer; a later Discord event replaces them with its own. The assignment
        // must come before the copy is moved into the command.
        frame.admin.data.discord_info.settings = copy;
        queue_command(frame, command::SaveDiscord{std::move(copy)});
    }
}

}  // namespace brenmoor
