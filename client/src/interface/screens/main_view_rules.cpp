// The main view's decisions: card buttons, labels, the Files section and the file table.
#include "screens/main_view_rules.hpp"

#include <algorithm>
#include <unordered_map>

#include "lib/enums.hpp"
#include "lib/text.hpp"
#include "messages/messages.hpp"

namespace brenmoor {

namespace {

// A build that is not ready stops everyone, whatever the role. After that an open playtest is for
// all, and any other state needs the developer or administrator role; having no role counts as
// neither.
bool may_start(const PlaytestSummary& playtest, const std::optional<std::string>& role) {
    if (playtest.build != BuildStatus::Ready) return false;
    if (playtest.state == PlaytestState::Open) return true;
    return role && (*role == kRoleDeveloper || *role == kRoleAdministrator);
}

}  // namespace

// The order matters: the view places the first button furthest right. For an idle client and an
// open, ready, installed playtest in its proper folder, that gives Start Playtest, Sync, Verify
// and RemoveFiles, from right to left.
std::vector<CardButtonView> card_buttons(const PlaytestSummary& playtest,
                                         const std::optional<std::string>& role,
                                         const CardSituation& situation) {
    const auto& running = situation.running_slug;
    // Comes before the busy check, so a running game can be stopped whatever else the client is
    // doing.
    if (running && *running == playtest.slug) return {{CardButton::ForceStop, true}};
    const bool idle = !situation.busy;
    std::vector<CardButtonView> buttons;
    // A player who may not start the playtest does not see the button at all. One who may sees it
    // disabled while another game runs or the client is busy; the buttons below depend on busy
    // alone.
    if (may_start(playtest, role)) buttons.push_back({CardButton::StartPlaytest, !running && idle});
    buttons.push_back({CardButton::Sync, idle});
    buttons.push_back({CardButton::Verify, idle});
    if (situation.installed) buttons.push_back({CardButton::RemoveFiles, idle});
    if (situation.installed && situation.elsewhere) buttons.push_back({CardButton::Move, idle});
    return buttons;
}

// The text speaks of a box below it, so the dialog that uses it must draw the saves checkbox.
HoldTexts remove_files_texts(const std::string& name) {
    return {"Remove the files of " + name + "?",
            "Its folder and sync cache are removed. The files it keeps from build to build (saves) stay unless "
            "you tick the box below.",
            "Hold to remove", kDangerButtonRed};
}

// What counts is whether there is a size, not its value: an installed playtest of 0 bytes is still
// shown as installed.
std::string installed_label(const std::optional<std::uint64_t>& size_on_disk) {
    return size_on_disk ? "Installed, " + size_text(*size_on_disk) : "Not installed";
}

std::string_view card_button_label(CardButton button) {
    switch (button) {
        case CardButton::ForceStop: return "Force Stop";
        case CardButton::StartPlaytest: return "Start Playtest";
        case CardButton::Sync: return "Sync";
        case CardButton::Verify: return "Verify files";
        case CardButton::RemoveFiles: return "Remove files…";
        case CardButton::Move: return "Move to the playtest folder";
    }
    // Reached only by a value outside the enumeration, since each button returns above.
    return "";
}

std::string state_label(PlaytestState state) {
    return "[" + std::string(display_label(state)) + "]";
}

// Ready is the normal case and gets no label, so the card shows a build status only when it stands
// in the way of starting.
std::optional<std::string> build_label(BuildStatus build) {
    if (build == BuildStatus::Ready) return std::nullopt;
    return "(" + std::string(wire_name(build)) + ")";
}

std::string console_tab_label(std::size_t complete_lines) {
    if (complete_lines == 0) return "Console";
    return "Console (" + std::to_string(complete_lines) + ")";
}

// ImGui forms the ID from ### onwards and shows only what comes before it. "Console (3)" can thus
// become "Console (4)" and remain the same tab.
std::string main_tab_label(MainTab tab, std::size_t console_lines) {
    switch (tab) {
        case MainTab::Playtest: return "Playtest###tab-playtest";
        case MainTab::Console: return console_tab_label(console_lines) + "###tab-console";
        case MainTab::Admin: return "Admin###tab-admin";
    }
    return {};
}

// Null and empty differ: without a list the header is just "Files", while an empty list gives "0
// Files" and a size of zero.
std::string files_header_label(const std::vector<FileRow>* list) {
    if (!list) return "Files";
    std::uint64_t total = 0;
    for (const FileRow& row : *list) total += row.size;
    return std::to_string(list->size()) + " Files, " + size_text(total);
}

// The second value tells the caller to request the list. It is true only while there is no list
// and none was asked for, so the caller must remember its request or it would ask again in each
// frame.
FilesSectionPlan plan_files_section(const std::vector<FileRow>* list, bool already_requested) {
    if (!list) return {FilesBody::Loading, !already_requested};
    return {list->empty() ? FilesBody::NoFiles : FilesBody::Table, false};
}

// The entries' paths are views into the rows, so the rows must stay unchanged for as long as the
// table is used.
std::vector<FileTableEntry> file_table_entries(std::span<const FileRow> rows) {
    // A folder's path is a prefix of its files' paths, so every entry can point into the rows.
    std::unordered_map<std::string_view, std::uint64_t> folder_totals;
    for (const FileRow& row : rows) {
        const std::string_view path = row.path;
        // Each slash ends the name of one enclosing folder. A file a/b/c.txt of 10 bytes adds 10
        // to "a" and to "a/b"; a further a/d.txt of 5 brings "a" to 15. A file without a slash
        // adds to no folder.
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            folder_totals[path.substr(0, slash)] += row.size;
        }
    }
    std::vector<FileTableEntry> entries;
    entries.reserve(folder_totals.size() + rows.size());
    // The map gives the folders in no fixed order; the sort below settles it. A folder is entered
    // as NotPresent whatever the state of its files.
    for (const auto& [path, total] : folder_totals) entries.push_back({path, total, true, FileSyncState::NotPresent});
    for (const FileRow& row : rows) entries.push_back({row.path, row.size, false, row.state});
    // string_view compares as unsigned bytes, a prefix first. A file named like a folder (only
    // possible in a malformed list) comes after the folder.
    std::sort(entries.begin(), entries.end(), [](const FileTableEntry& a, const FileTableEntry& b) {
        if (a.path != b.path) return a.path < b.path;
        return a.folder && !b.folder;
    });
    return entries;
}

FileStateLook file_state_look(FileSyncState state) {
    switch (state) {
        case FileSyncState::Downloading: return {Tone::Amber, "downloading\u2026", Tone::Amber};
        case FileSyncState::Present: return {Tone::Green, "\u2714 synced", Tone::Green};
        // Leaves the switch for the common return, which also serves a value outside the
        // enumeration. Of the three looks, this is the one whose two tones differ.
        case FileSyncState::NotPresent: break;
    }
    return {Tone::Plain, "\u2014", Tone::Dimmed};
}

}  // namespace brenmoor
