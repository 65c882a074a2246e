// The player options' rules.
#include "screens/player_options_rules.hpp"

#include <cmath>


namespace brenmoor {

UsernameHint username_hint(std::string_view username_edit) {
    if (username_edit.empty()) return {"Enter a username: letters, digits and underscore only.", true};
    return {"Letters, digits and underscore only, up to 16 characters.", false};
}

std::optional<std::uint64_t> download_limit_bytes(float mib) {
    const double bytes = static_cast<double>(mib) * 1048576.0;
    if (!(bytes > 0)) return 0;  // also NaN: no limit, as the field shows 0 for it
    if (bytes < 1) return std::nullopt;
    return static_cast<std::uint64_t>(std::llround(bytes));
}

}  // namespace brenmoor
