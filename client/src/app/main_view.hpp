// The main view of a logged-in player: the options row, the tabs, the playtest list with its
// cards and Files sections, and the game's console.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_row.hpp"
#include "app/main_view_rules.hpp"

namespace brenmoor {

struct App;
struct Fonts;

// A Files section's sorted table, kept while the list it was built from stays the same.
// `entries` point into `rows`, a copy of that list.
struct FileTableCache {
    std::vector<FileRow> rows;
    std::vector<FileTableEntry> entries;
};

// What the main view keeps between frames.
struct MainViewState {
    // Set by a card's Force Stop; acted on once the list is drawn.
    bool force_stop_requested = false;
    std::map<std::string, FileTableCache, std::less<>> file_tables;
};

void draw_main_view(App& app, const Fonts& fonts);

// The file table under the grid id `table_id`: folders and their totals in strong text, files
// plain or, with the state column, coloured by their state. Only the rows in view are laid out.
void draw_file_table(std::string_view table_id, const std::vector<FileTableEntry>& entries, const Fonts& fonts,
                     bool with_state);

// The sorted table for a list, rebuilt only when the list differs from the cached copy.
const std::vector<FileTableEntry>& cached_file_table(FileTableCache& cache, const std::vector<FileRow>& rows);

}  // namespace brenmoor
