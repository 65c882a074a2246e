// The one rule for carrying the session token: every transport (HTTP requests, the live
// connection's handshake) refuses a token that cannot travel in a header before sending
// anything, with the same text, and never repeats the token itself.
#pragma once

#include <optional>
#include <string_view>

#include "lib/error.hpp"

namespace brenmoor {

// What makes the value unfit for a header ("it contains a line feed", ...), or nothing when
// every byte is visible ASCII, a space or a tab. Names the kind of byte, never the value.
std::optional<std::string_view> header_value_problem(std::string_view value);

// "session token is not a valid header: {problem}" for a token that cannot be carried.
Status check_session_token(std::string_view token);

}  // namespace brenmoor
