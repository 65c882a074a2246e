// Rules that give the playtest, source, role and announcement fields their meaning.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/enums.hpp"
#include "lib/error.hpp"
#include "lib/records.hpp"

namespace brenmoor {

// Removes Unicode white space (ASCII spaces, tabs and line breaks included) from both ends of
// UTF-8 text.
std::string_view trim_white_space(std::string_view text);
// Empty after trimming white space.
bool is_blank(std::string_view text);

// Trims, turns '\' into '/', drops empty components and rejects ".", ".." and any component
// holding ':' with "invalid mount point component: '{component}'". "" is the playtest root.
Result<std::string> normalize_mount_point(std::string_view mount);

// One line describing a source, e.g. "Local: maps → Data/Maps/  [developers only]".
std::string source_summary(const SourceConfig& source);

// Whether a release asset can be unpacked: its name ends with ".zip" or ".7z", compared exactly.
bool is_extractable_asset(std::string_view asset_name);

// Fields that both source kinds share.
const std::string& source_mount(const SourceConfig& source);
bool source_developers_only(const SourceConfig& source);
bool source_wait_for_open(const SourceConfig& source);

// "Developer" picks developer_command_line, "Administrator" admin_command_line, anything else
// (or no role) command_line; a blank choice falls back to command_line. Returned as stored.
const std::string& command_line_for_role(const PlaytestSettings& settings,
                                         const std::optional<std::string>& role);
// The same choice among init_developer, init_admin and init.
const std::string& init_for_role(const PlaytestSettings& settings,
                                 const std::optional<std::string>& role);

// Lower-case ASCII letters and digits, single '-' for any run of other characters, no
// leading or trailing '-'; "playtest" when nothing is left. "Alpha Test #2 (EU)" gives
// "alpha-test-2-eu".
std::string slug_from_name(std::string_view name);

// Removes every pair for the event, then appends (event, mode) unless mode is Disabled.
void set_announce_mode(std::vector<AnnouncePair>& events, AnnounceEvent event, AnnounceMode mode);
// Pairs whose mode is not Disabled.
std::size_t count_enabled_events(const std::vector<AnnouncePair>& events);
// The mode of the first pair for the event; Disabled when there is none.
AnnounceMode announce_mode_for(const std::vector<AnnouncePair>& events, AnnounceEvent event);

// "Super Admin" for the super administrator, else the role string as sent, else
// "Unauthenticated".
std::string role_label(bool super_admin, const std::optional<std::string>& role);

}  // namespace brenmoor
