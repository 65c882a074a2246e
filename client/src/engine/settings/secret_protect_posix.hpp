// The key file behind protect_secret on POSIX systems.
//
// The key is 32 random bytes in "brenmoor/token.key" under the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config). It is created on first protection: folders with mode 0700,
// the file with mode 0600, written completely under a temporary name and then linked into place,
// so a concurrent reader sees either no key or the whole key. A key file that is not a regular
// file of exactly 32 bytes owned by the user, or that group or others may access, is refused
// rather than used or replaced: a token sealed under a key others could read would not be
// protected, and replacing it would silently invalidate what it protects. The error says how to
// recover (remove the file; the user then logs in again).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace brenmoor {

inline constexpr std::string_view kProtectedSecretMarker = "aes256gcm:";

Result<std::filesystem::path> default_secret_key_path();

Result<std::string> protect_secret_with_key_file(std::string_view plain,
                                                 const std::filesystem::path& key_file);
// Never creates the key file.
std::optional<std::string> unprotect_secret_with_key_file(std::string_view stored,
                                                          const std::filesystem::path& key_file);

}  // namespace brenmoor
