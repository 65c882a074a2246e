// The player's in-game name: which characters it may hold, the name a Discord name gives and
// the name the game gets when none is set.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brenmoor {

inline constexpr std::size_t kUserNameMaxChars = 16;
inline constexpr std::string_view kDefaultUserName = "New001";

// The characters of `text` that are ASCII letters, ASCII digits or '_', in order, at most the
// first 16 of them.
std::string filter_username(std::string_view text);

// The in-game name the hello rule derives from a Discord name: its first 16 ASCII letters,
// digits and underscores (others skipped), or "New001" when none qualifies.
std::string username_from_discord_name(std::string_view discord_name);

// The name a game is started with: the stored one, or "New001" when it is empty.
std::string username_or_default(std::string_view stored);

}  // namespace brenmoor
