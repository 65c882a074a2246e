// The Files sections' lists, changed by the Files and FileState events, and the sorted tables
// kept for the open sections.
#include "screens/files_view_state.hpp"

#include <utility>

#include "screens/fonts.hpp"

namespace brenmoor {

// Builds the new rows and their index beside the old ones, then swaps both in. A slug seen for the
// first time gets an empty list and index here, so an event without files still leaves a list.
void replace_file_list(FilesState& files, const event::Files& event) {
    std::vector<FileRow>& old_rows = files.lists[event.slug];
    auto& index = files.row_index[event.slug];
    std::vector<FileRow> rows;
    rows.reserve(event.files.size());
    std::unordered_map<std::string, std::size_t> new_index;
    new_index.reserve(event.files.size());
    for (const FileEntry& entry : event.files) {
        FileRow row{ui_text(entry.path), entry.size, FileSyncState::NotPresent};
        // The index holds positions in `old_rows`, so the old list must stay untouched until the
        // loop is done. Both sides are compared as converted paths.
        if (const auto it = index.find(row.path); it != index.end()) row.state = old_rows[it->second].state;
        new_index.emplace(row.path, rows.size());
        rows.push_back(std::move(row));
    }
    old_rows = std::move(rows);
    index = std::move(new_index);
}

// Converts the path as replace_file_list does; otherwise the lookup would miss rows whose path
// contains a replaced symbol.
void update_file_row(FilesState& files, const event::FileState& event) {
    std::vector<FileRow>& rows = files.lists[event.slug];
    auto& index = files.row_index[event.slug];
    std::string path = ui_text(event.path);
    if (const auto it = index.find(path); it != index.end()) {
        rows[it->second].size = event.size;
        rows[it->second].state = event.state;
        return;
    }
    // rows.size() is the position the new row is about to take, and the index copies `path` before
    // the next line moves it away.
    index.emplace(path, rows.size());
    rows.push_back(FileRow{std::move(path), event.size, event.state});
}

const std::vector<FileTableEntry>& cached_file_table(FileTableCache& cache, const std::vector<FileRow>& rows) {
    // Compares contents, not addresses, so any changed size or state leads to a new table. The
    // second half also builds one when a list with rows has no entries yet.
    if (cache.rows != rows || (cache.entries.empty() && !rows.empty())) {
        cache.rows = rows;
        // Built from the cache's copy, not from the argument: the entries point into the rows they
        // were made from, and the caller's list may be replaced by a later event.
        cache.entries = file_table_entries(cache.rows);
    }
    return cache.entries;
}

}  // namespace brenmoor
