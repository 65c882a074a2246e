// The open playtest editor: the settings being edited (a whole PlaytestSettings, so that a field
// added to the record is carried from opening to saving without the editor naming it), the
// role ticks, what was last saved, and the page and dialogs shown.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lib/records.hpp"
#include "screens/admin/source_editor_state.hpp"

namespace brenmoor {

enum class EditorTab { Configuration, Sources };

struct PlaytestEditor {
    // Unique among the editors of a run. A save carries it and its confirmation echoes it, so
    // a confirmation that arrives after its editor was closed or replaced changes nothing.
    std::uint64_t id = 0;
    std::optional<std::string> slug;  // none until the playtest was saved once
    // The working copy. Its `roles` are not edited: the ticks below stand for them.
    PlaytestSettings draft;
    std::map<std::string, bool> roles;  // visible to the names whose flag is set; byte order

    PlaytestSettings baseline;                     // as opened, or as last confirmed saved
    std::optional<PlaytestSettings> pending_save;  // what the last save sent, until confirmed

    EditorTab tab = EditorTab::Configuration;
    bool confirm_discard = false;
    std::optional<SourceEditor> source_editor;  // the open source dialog
};

}  // namespace brenmoor
