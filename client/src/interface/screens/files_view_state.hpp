// What the Files sections keep between frames: each playtest's file list, where each path sits
// in it, which lists were asked for, and the sorted table of each open section.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "messages/messages.hpp"
#include "screens/file_row.hpp"
#include "screens/main_view_rules.hpp"

namespace brenmoor {

// A Files section's sorted table, kept while the list it was built from stays the same.
// `entries` point into `rows`, a copy of that list.
struct FileTableCache {
    std::vector<FileRow> rows;
    std::vector<FileTableEntry> entries;
};

// The sorted tables of the open sections, by playtest slug.
using FileTables = std::map<std::string, FileTableCache, std::less<>>;

// What the Files sections keep: per playtest its list (paths converted for display), where each
// path sits in it (so that a burst of FileState events costs one lookup each), whether the list
// was already asked for, and the sorted table of each open section.
struct FilesState {
    std::map<std::string, std::vector<FileRow>> lists;
    std::map<std::string, std::unordered_map<std::string, std::size_t>> row_index;
    std::set<std::string> requested;
    FileTables tables;
};

// A Files event: the playtest's new list; a path that was listed before keeps its state.
void replace_file_list(FilesState& files, const event::Files& event);
// A FileState event: the file's row changes, or is added when the list does not hold it.
void update_file_row(FilesState& files, const event::FileState& event);

// The sorted table for a list, rebuilt only when the list differs from the cached copy.
const std::vector<FileTableEntry>& cached_file_table(FileTableCache& cache, const std::vector<FileRow>& rows);

}  // namespace brenmoor
