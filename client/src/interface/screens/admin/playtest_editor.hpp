// The playtest editor: while open it fills the administration area. A header with "← Back",
// the heading and the unsaved-changes mark; the "Configuration" and "Sources" pages; "💾 Save";
// and the "Unsaved changes" dialog that "← Back" opens for a dirty working copy. The working
// copy and its rules are in playtest_editor_rules.hpp; App holds the open editor.
#pragma once

namespace brenmoor {

struct AdminFrame;
struct Fonts;

// Draws the open editor and acts on it: the requests of the frame are sent after drawing, in
// the order FetchReleases, FetchAssets, SavePlaytest, and the editor closes last when asked.
void draw_playtest_editor(AdminFrame& frame, const Fonts& fonts);

}  // namespace brenmoor
