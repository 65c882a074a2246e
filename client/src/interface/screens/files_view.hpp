// The Files section of a playtest card: the playtest's file list as a sorted table of folders
// and files with their sizes and, for the player, each file's state. The lists arrive as
// events (Files, FileState) and are kept per playtest; the administration's playtest page draws
// the same table without the state column.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "messages/messages.hpp"
#include "screens/file_row.hpp"
#include "screens/files_view_state.hpp"
#include "screens/main_view_rules.hpp"

namespace brenmoor {

struct App;
struct Fonts;

// A Files event: the playtest's new list; a path that was listed before keeps its state.
void replace_file_list(FilesState& files, const event::Files& event);
// A FileState event: the file's row changes, or is added when the list does not hold it.
void update_file_row(FilesState& files, const event::FileState& event);

// The collapsible "Files" section of `playtest`'s card; asks for the list the first time it is
// opened.
void draw_files_section(App& app, const PlaytestSummary& playtest, const Fonts& fonts);

// The file table under the grid id `table_id`: folders and their totals in strong text, files
// plain or, with the state column, coloured by their state. Only the rows in view are laid out.
void draw_file_table(std::string_view table_id, const std::vector<FileTableEntry>& entries, const Fonts& fonts,
                     bool with_state);

// The file table of `slug`'s open section, sorted once per list: its cache is kept in `tables`
// (the caller erases it when the section closes).
void draw_cached_file_table(FileTables& tables, const std::string& slug, std::string_view table_id,
                            const std::vector<FileRow>& rows, const Fonts& fonts, bool with_state);

// The sorted table for a list, rebuilt only when the list differs from the cached copy.
const std::vector<FileTableEntry>& cached_file_table(FileTableCache& cache, const std::vector<FileRow>& rows);

}  // namespace brenmoor
