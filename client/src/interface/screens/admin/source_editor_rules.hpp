// The source dialog's rules: opening it to add or edit a source, choosing a
// release, and applying it to the playtest editor's sources with its error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/records.hpp"
#include "screens/admin/source_editor_state.hpp"

namespace brenmoor {

// A dialog for a new source of `kind`: nothing typed or chosen.
SourceEditor open_source_adder(SourceKind kind);
// A dialog on the source at `position`. A GitHub source's release is known by its tag only
// until the list names it.
SourceEditor open_source_edit(std::size_t position, const SourceConfig& source);

// "{name} ({tag})"
std::string release_label(const ReleaseInfo& release);
// "{name} ({size})"
std::string asset_label(const AssetInfo& asset);

// The release picked from the list. Returns the release whose assets must be fetched: the
// release changed (its asset is then forgotten) or none was chosen before. Picking the same
// release keeps the asset and only takes the list's name.
std::optional<std::uint64_t> choose_release(SourceEditor& editor, const ReleaseInfo& picked);

// Whether the chosen asset can be unpacked.
bool asset_extractable(const SourceEditor& editor);

// The apply steps: checks and normalises the dialog into a source and stores it in `sources`
// (replacing the edited one while its position is still valid, else appended). On failure
// sets `error`, leaves `sources` alone and returns false.
bool apply_source_editor(SourceEditor& editor, std::vector<SourceConfig>& sources);

}  // namespace brenmoor
