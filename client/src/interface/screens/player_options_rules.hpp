// The player options' rules: which user names the row accepts and the drag values' ranges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/user_name.hpp"

namespace brenmoor {

// The user name's rule itself (filter_username) lives with the settings.

// The hint under the user-name box: a dimmed reminder, or a red prompt while the box is empty.
struct UsernameHint {
    std::string_view text;
    bool error = false;

    bool operator==(const UsernameHint&) const = default;
};
UsernameHint username_hint(std::string_view username_edit);

// A drag value's range and its change per point of mouse movement.
struct DragRange {
    int min = 0;
    int max = 0;
    float speed = 1.0f;
};
inline constexpr DragRange kWidthDrag{320, 16384, 8.0f};
inline constexpr DragRange kHeightDrag{240, 16384, 8.0f};
// MiB/s; 0 is no limit.
inline constexpr float kDownloadLimitMaxMib = 100000.0f;
inline constexpr float kDownloadLimitSpeed = 0.25f;
inline constexpr std::string_view kDownloadLimitTooLowText =
    "Download limit: at least 1 byte per second is a limit; 0 is no limit";

// What follows the Playtest folder box: "{size} free", the worker's error in red, or nothing
// before the worker has looked.
struct PlaytestFolderLine {
    std::string text;
    bool error = false;
    bool operator==(const PlaytestFolderLine&) const = default;
};
PlaytestFolderLine playtest_folder_line(const std::optional<std::uint64_t>& free, const std::string& error);

// The bytes per second of the Download limit field's MiB/s, rounded to the byte, never down to
// 0 (no limit): none for a rate above 0 but below 1 byte per second.
std::optional<std::uint64_t> download_limit_bytes(float mib);
// The field's MiB/s for a limit in bytes per second.
float download_limit_field(std::uint64_t bytes_per_second);

}  // namespace brenmoor
