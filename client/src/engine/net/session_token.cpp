/*
 * Scans a value byte by byte and stops at the first one unfit for a header, whose kind becomes the
 * error text.
 */
#include "net/session_token.hpp"

#include <string>

namespace brenmoor {

std::optional<std::string_view> header_value_problem(std::string_view value) {
    for (const char ch : value) {
        // Where char is signed, a byte such as 0xC3 would be negative and miss the 0x80 test
        // below.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == '\t' || (byte >= 0x20 && byte <= 0x7E)) continue;
        if (byte == '\r') return "it contains a carriage return";
        if (byte == '\n') return "it contains a line feed";
        if (byte == 0) return "it contains a NUL byte";
        if (byte >= 0x80) return "it contains a byte outside ASCII";
        return "it contains a control character";
    }
    return std::nullopt;
}

Status check_session_token(std::string_view token) {
    if (const auto problem = header_value_problem(token)) {
        return make_error("session token is not a valid header: " + std::string(*problem));
    }
    return Ok{};
}

}  // namespace brenmoor
