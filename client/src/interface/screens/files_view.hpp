// The Files section of a playtest card: the playtest's file list as a sorted table of folders
// and files with their sizes and, for the player, each file's state. The lists arrive as
// events (Files, FileState) and are kept per playtest (files_view_state.hpp); the table itself
// is drawn by file_table.hpp.
#pragma once

#include "lib/records.hpp"
#include "screens/files_view_state.hpp"

namespace brenmoor {

struct App;
struct Fonts;

// The collapsible "Files" section of `playtest`'s card; asks for the list the first time it is
// opened.
void draw_files_section(App& app, const PlaytestSummary& playtest, const Fonts& fonts);

}  // namespace brenmoor
