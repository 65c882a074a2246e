// The file table of a playtest: a sorted table of folders and files with their sizes and,
// for the player, each file's state. The Files section of a player's card and the
// administration's playtest cards draw it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "screens/files_view_state.hpp"
#include "screens/main_view_rules.hpp"

namespace brenmoor {

struct Fonts;

// The file table under the grid id `table_id`: folders and their totals in strong text, files
// plain or, with the state column, coloured by their state. Only the rows in view are laid out.
void draw_file_table(std::string_view table_id, const std::vector<FileTableEntry>& entries, const Fonts& fonts,
                     bool with_state);

// The file table of `slug`'s open section, sorted once per list: its cache is kept in `tables`
// (the caller erases it when the section closes).
void draw_cached_file_table(FileTables& tables, const std::string& slug, std::string_view table_id,
                            const std::vector<FileRow>& rows, const Fonts& fonts, bool with_state);

}  // namespace brenmoor
