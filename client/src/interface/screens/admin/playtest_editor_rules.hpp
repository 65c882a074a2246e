// The playtest editor's rules: opening a new or an existing playtest, the
// settings a save sends, whether there are unsaved changes, moving a source within its kind,
// counting patterns and applying the server's confirmation of a save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"
#include "screens/admin/playtest_editor_state.hpp"

namespace brenmoor {

// A new playtest: nothing typed, no sources, visible to Administrators only; clean.
PlaytestEditor open_new(std::uint64_t id);
// An existing playtest: its settings as the working copy, every role it lists ticked (names
// other than the three known roles have no checkbox and are sent back unchanged); clean.
PlaytestEditor open_from(std::uint64_t id, const PlaytestDetail& detail);

// The settings the working copy stands for: the draft with its name trimmed and the ticked
// roles in byte order; every other field exactly as typed.
PlaytestSettings to_settings(const PlaytestEditor& editor);

// Whether the working copy differs from the baseline in any field.
bool has_unsaved_changes(const PlaytestEditor& editor);

// Records a save of the working copy and returns what to send.
SavePlaytestRequest begin_save(PlaytestEditor& editor);

// The server confirmed a save of the editor numbered `editor_id` as `slug`. For this editor:
// the slug is taken when it had none, and the last saved settings become the baseline; edits
// made since stay unsaved. Returns whether the confirmation was this editor's.
bool apply_save_confirmation(PlaytestEditor& editor, std::uint64_t editor_id, const std::string& slug);

// Moves the source at `position` past its neighbour of the same kind, up (towards the front)
// or down; sources of the other kind in between stay where they are. Nothing happens at the
// end of its kind's rows.
void move_source_within_kind(std::vector<SourceConfig>& sources, std::size_t position, bool up);

// Patterns in a pattern text: the pieces between line feeds, carriage returns and ';' that are
// not empty once trimmed.
std::size_t pattern_count(std::string_view text);

}  // namespace brenmoor
