// Applies the administrators' events to the administration area's state.
#include "screens/admin/admin_events.hpp"

#include <string>
#include <utility>

#include "screens/fonts.hpp"
#include "screens/admin/playtest_editor_rules.hpp"
#include "screens/admin/source_editor_rules.hpp"

namespace brenmoor {

void apply_admin_event(AdminAreaState& admin, AdminPlaytestsEvent& event) {
    // The cards are built while event.list still holds its entries, because the move on the next
    // line gives them away. Both are replaced together, so the card at an index describes the
    // playtest at the same index.
    admin.playtests_page.cards = admin_cards(event.list);
    admin.data.playtests = std::move(event.list);
}

void apply_admin_event(AdminAreaState& admin, ProgressEvent& event) {
    admin.data.progress.clear();
    for (PlaytestProgress& p : event.list) {
        // The key is copied out first: in an assignment the right side is evaluated before the
        // left, so p is already moved from when the map looks up its key.
        std::string slug = p.slug;
        admin.data.progress[std::move(slug)] = progress_for_display(std::move(p));
    }
}

void apply_admin_event(AdminAreaState& admin, UsersEvent& event) {
    for (UserSummary& user : event.list) user.username = ui_text(user.username);
    admin.data.users = std::move(event.list);
    // The counter moves whenever the list is replaced here or emptied in forget_admin_session, so
    // a value remembered earlier shows that the users have changed even when their number has not.
    ++admin.data.users_generation;
}

void apply_admin_event(AdminAreaState& admin, DiscordEvent& event) {
    for (DiscordRef& guild : event.info.guilds) guild.name = ui_text(guild.name);
    admin.data.discord_info = std::move(event.info);
}

void apply_admin_event(AdminAreaState& admin, event::Releases& event) {
    admin.data.release_labels.clear();
    // One label per release, in the order of the releases, and made before the list is moved away
    // below.
    for (const ReleaseInfo& r : event.releases) admin.data.release_labels.push_back(ui_text(release_label(r)));
    admin.data.releases = std::move(event.releases);
}

void apply_admin_event(AdminAreaState& admin, event::Assets& event) {
    // Only this release's labels and assets are replaced; those of other releases stay.
    std::vector<std::string>& labels = admin.data.asset_labels[event.release_id];
    labels.clear();
    for (const AssetInfo& a : event.assets) labels.push_back(ui_text(asset_label(a)));
    admin.data.assets[event.release_id] = std::move(event.assets);
}

void apply_admin_event(AdminAreaState& admin, event::Roles& event) {
    for (DiscordRef& role : event.roles) role.name = ui_text(role.name);
    // An empty list is stored too, but the Discord page's fetched() treats it like one that has
    // not arrived.
    admin.data.guild_roles[event.guild_id] = std::move(event.roles);
}

void apply_admin_event(AdminAreaState& admin, event::Channels& event) {
    for (DiscordRef& channel : event.channels) channel.name = ui_text(channel.name);
    admin.data.guild_channels[event.guild_id] = std::move(event.channels);
}

void apply_admin_event(AdminAreaState& admin, event::PlaytestSaved& event) {
    // A confirmation that arrives after the editor was closed is dropped. The id goes along
    // because the open editor may be a later one than the editor that asked for the save.
    if (admin.editor) apply_save_confirmation(*admin.editor, event.editor_id, event.slug);
}

std::vector<AdminCard> admin_cards(const std::vector<PlaytestDetail>& list) {
    std::vector<AdminCard> cards;
    cards.reserve(list.size());
    for (const PlaytestDetail& playtest : list) {
        AdminCard card{ui_text(playtest.settings.name), std::nullopt, std::nullopt};
        if (playtest.error) card.error = ui_text(*playtest.error);
        if (playtest.files) {
            // The optional is engaged even when the file list is empty, so such a card has a files
            // section without rows, while a playtest without a list has no section.
            card.files.emplace();
            card.files->reserve(playtest.files->size());
            for (const FileEntry& file : *playtest.files) card.files->push_back({ui_text(file.path), file.size, FileSyncState::NotPresent});
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

PlaytestProgress progress_for_display(PlaytestProgress progress) {
    progress.message = ui_text(progress.message);
    if (progress.error) progress.error = ui_text(*progress.error);
    for (SourceProgress& source : progress.sources) {
        source.label = ui_text(source.label);
        // progress_row compares stages with "extracting" and "downloading", so a row gets its
        // details only if the conversion leaves those words unchanged.
        source.stage = ui_text(source.stage);
    }
    return progress;
}

void open_playtest_editor(AdminAreaState& admin, const PlaytestDetail* detail) {
    // Closing an editor leaves the counter alone, so an editor opened again gets a new id, even on
    // the same playtest.
    const std::uint64_t id = ++admin.editors_opened;
    admin.editor = detail != nullptr ? open_from(id, *detail) : open_new(id);
}

void close_admin_editor(AdminAreaState& admin) {
    admin.editor.reset();
}

void close_admin_dialogs(AdminAreaState& admin) {
    close_admin_editor(admin);
    admin.users_page.action.reset();
    admin.discord_page.announce_editor.reset();
}

void forget_admin_session(AdminAreaState& admin) {
    admin.data.playtests.clear();
    admin.data.users.clear();
    ++admin.data.users_generation;
    close_admin_dialogs(admin);
}

}  // namespace brenmoor
