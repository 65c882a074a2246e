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

}  // namespace brenmoor
