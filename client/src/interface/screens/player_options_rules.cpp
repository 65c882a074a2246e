// The player options' rules.
#include "screens/player_options_rules.hpp"

#include <algorithm>

#include "lib/strings.hpp"
#include "lib/text.hpp"

namespace brenmoor {

namespace {

constexpr double kBytesPerMib = 1024.0 * 1024.0;

}  // namespace

UsernameHint username_hint(std::string_view username_edit) {
    if (username_edit.empty()) return {"Enter a username: letters, digits and underscore only.", true};
    return {"Letters, digits and underscore only, up to 16 characters.", false};
}

// The order of std::max's arguments matters: it returns the first unless the first is less than
// the second, and no comparison with NaN is true, so NaN gives 0.0. Swapped, NaN would pass
// through.
std::optional<std::uint64_t> download_limit_bytes(float mib) {
    // Below 0, or NaN, the field shows 0: no limit.
    return whole_bytes_per_second(std::max(0.0, static_cast<double>(mib) * kBytesPerMib));
}

float download_limit_field(std::uint64_t bytes_per_second) {
    return static_cast<float>(static_cast<double>(bytes_per_second) / kBytesPerMib);
}

// An error wins over a known free size, and with neither the line is empty and not an error.
PlaytestFolderLine playtest_folder_line(const std::optional<std::uint64_t>& free, const std::string& error) {
    if (!error.empty()) return {error, true};
    if (free) return {size_text(*free) + " free", false};
    return {};
}

}  // namespace brenmoor
