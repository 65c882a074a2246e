// The source dialog of the playtest editor: a modal in which one local folder or one release
// asset is added to the working copy, or a source of it changed. Its rules are in
// source_editor_rules.hpp; the open dialog lives in the playtest editor.
#pragma once

#include <cstdint>
#include <optional>

namespace brenmoor {

struct AdminFrame;
struct Fonts;
struct PlaytestEditor;

// What the dialog asked for in a frame; the playtest editor sends it after drawing.
struct SourceEditorRequests {
    bool fetch_releases = false;
    std::optional<std::uint64_t> fetch_assets;  // a release id
};

// Draws the editor's open source dialog, applies it or closes it as its buttons (and Escape)
// ask. The lists it offers are App's releases and assets.
void draw_source_editor(AdminFrame& frame, PlaytestEditor& editor, const Fonts& fonts, SourceEditorRequests& requests);

}  // namespace brenmoor
