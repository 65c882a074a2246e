// Protection of the session token at rest, with the operating system's per-user secret store
// (Windows: the data protection API; elsewhere: AES-256-GCM under a per-user key file).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace brenmoor {

// The protected form as text: a fixed marker followed by base64. The error never holds `plain`.
Result<std::string> protect_secret(std::string_view plain);

// The secret, when `stored` is a protected form this user can decrypt and authenticate; nothing
// otherwise (a plain value, a value protected elsewhere or by another key, a tampered value).
std::optional<std::string> unprotect_secret(std::string_view stored);

// Standard base64 with padding. Decoding accepts only canonical input.
std::string encode_base64(std::string_view bytes);
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace brenmoor
