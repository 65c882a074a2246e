/*
 * Decides what counts as a change and what a save sends. Opening, the dirty check and saving all
 * go through to_settings, so both sides of a comparison are trimmed and ordered alike. What
 * begin_save sends waits in pending_save and becomes the baseline when apply_save_confirmation
 * accepts it.
 */
#include "screens/admin/playtest_editor_rules.hpp"

#include <utility>

#include "lib/enums.hpp"
#include "lib/playtest_helpers.hpp"

namespace brenmoor {

namespace {

bool same_kind(const SourceConfig& a, const SourceConfig& b) { return a.index() == b.index(); }

}  // namespace

PlaytestEditor open_new(std::uint64_t id) {
    PlaytestEditor editor;
    editor.id = id;
    editor.roles = {{std::string(kRoleAdministrator), true}};
    editor.baseline = to_settings(editor);
    return editor;
}

PlaytestEditor open_from(std::uint64_t id, const PlaytestDetail& detail) {
    PlaytestEditor editor;
    editor.id = id;
    editor.slug = detail.slug;
    editor.draft = detail.settings;
    // From here on the tick map stands for the roles, and to_settings rebuilds this list from it.
    editor.draft.roles.clear();
    for (const std::string& role : detail.settings.roles) editor.roles[role] = true;
    editor.baseline = to_settings(editor);
    return editor;
}

PlaytestSettings to_settings(const PlaytestEditor& editor) {
    PlaytestSettings s = editor.draft;
    s.name = std::string(trim_white_space(editor.draft.name));
    s.roles.clear();
    for (const auto& [role, ticked] : editor.roles) {
        if (ticked) s.roles.push_back(role);
    }
    return s;
}

bool has_unsaved_changes(const PlaytestEditor& editor) { return to_settings(editor) != editor.baseline; }

SavePlaytestRequest begin_save(PlaytestEditor& editor) {
    editor.pending_save = to_settings(editor);
    return {editor.slug, *editor.pending_save};
}

bool apply_save_confirmation(PlaytestEditor& editor, std::uint64_t editor_id, const std::string& slug) {
    if (editor.id != editor_id) return false;
    if (!editor.slug) editor.slug = slug;
    if (editor.pending_save) editor.baseline = std::move(*editor.pending_save);
    editor.pending_save.reset();
    return true;
}

void move_source_within_kind(std::vector<SourceConfig>& sources, std::size_t position, bool up) {
    if (position >= sources.size()) return;
    std::size_t other = position;
    while (up ? other > 0 : other + 1 < sources.size()) {
        other = up ? other - 1 : other + 1;
        if (same_kind(sources[other], sources[position])) {
            // A swap leaves the sources in between alone: with local A, GitHub B, local C, moving
            // position 0 down gives C, B, A.
            std::swap(sources[other], sources[position]);
            return;
        }
    }
}

std::size_t pattern_count(std::string_view text) {
    std::size_t count = 0;
    while (true) {
        const std::size_t end = text.find_first_of("\n\r;");
        if (!trim_white_space(text.substr(0, end)).empty()) ++count;
        // Must return before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and
        // the loop would not end.
        if (end == std::string_view::npos) return count;
        text.remove_prefix(end + 1);
    }
}

}  // namespace brenmoor
