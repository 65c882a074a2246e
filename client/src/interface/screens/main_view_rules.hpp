// The main view's decisions, apart from drawing: which buttons a playtest card offers, the
// labels of cards, tabs and Files sections, and the order and totals of the file table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"
#include "screens/admin/hold_confirm_rules.hpp"
#include "screens/file_row.hpp"

namespace brenmoor {

enum class CardButton { ForceStop, StartPlaytest, Sync, Verify, RemoveFiles, Move };

struct CardButtonView {
    CardButton button = CardButton::Sync;
    bool enabled = false;

    bool operator==(const CardButtonView&) const = default;
};

// What a card's buttons depend on besides the playtest and the role.
struct CardSituation {
    std::optional<std::string_view> running_slug;  // the game that runs, if any
    bool busy = false;                              // the worker runs a job
    bool installed = false;
    bool elsewhere = false;  // installed outside the current playtest folder
};

// The buttons at the right end of a playtest's card, rightmost first. While a game runs, the
// other playtests may still be synced, verified, removed and moved (each has its own folder),
// but no second game starts; the running one's card offers Force Stop alone. "Remove files…"
// only for an installed playtest, "Move to the playtest folder" only for one installed elsewhere.
std::vector<CardButtonView> card_buttons(const PlaytestSummary& playtest, const std::optional<std::string>& role,
                                         const CardSituation& situation);

// The texts of the removal's hold dialog.
HoldTexts remove_files_texts(const std::string& name);
inline constexpr const char* kAlsoRemoveSavesLabel = "Also remove saves";

// "Installed, {size}" or "Not installed".
std::string installed_label(const std::optional<std::uint64_t>& size_on_disk);

std::string_view card_button_label(CardButton button);

// "[Open]" and the like.
std::string state_label(PlaytestState state);

// "(building)" or "(failed)"; none for a ready build.
std::optional<std::string> build_label(BuildStatus build);

// "Console ({n})" with the number of complete lines, "Console" when there are none.
std::string console_tab_label(std::size_t complete_lines);

enum class MainTab { Playtest, Console, Admin };

// A main tab's label: what it shows, and after "###" an id that stays the same whatever it
// shows, so that a click is not lost while the console's count changes.
std::string main_tab_label(MainTab tab, std::size_t console_lines);

// The Files section's header: "{count} Files, {size}" once the list is known, else "Files".
std::string files_header_label(const std::vector<FileRow>* list);

enum class FilesBody { Loading, NoFiles, Table };

struct FilesSectionPlan {
    FilesBody body = FilesBody::Loading;
    bool fetch = false;  // send FetchFiles now (and remember the slug)

    bool operator==(const FilesSectionPlan&) const = default;
};

// What an open Files section shows: the list is fetched once per slug; until it arrives
// "Loading…" is shown.
FilesSectionPlan plan_files_section(const std::vector<FileRow>* list, bool already_requested);

// One line of the file table: a folder with the total size of everything below it, or a file.
// `path` points into the rows it was built from.
struct FileTableEntry {
    std::string_view path;
    std::uint64_t size = 0;
    bool folder = false;
    FileSyncState state = FileSyncState::NotPresent;  // files only

    bool operator==(const FileTableEntry&) const = default;
};

// Every folder named by a row's path (with its total) and every row, sorted by path byte by
// byte, so a folder comes before what it holds unless a name continues with a byte below '/'.
std::vector<FileTableEntry> file_table_entries(std::span<const FileRow> rows);

// How a file entry is coloured, per state: 0 not present, 1 downloading, 2 present.
enum class Tone { Plain, Dimmed, Amber, Green };

struct FileStateLook {
    Tone path = Tone::Plain;
    std::string_view state_text;
    Tone state = Tone::Dimmed;

    bool operator==(const FileStateLook&) const = default;
};

FileStateLook file_state_look(FileSyncState state);

}  // namespace brenmoor
