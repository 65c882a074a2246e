// Small text rules of the HTTP side: targets, percent-encoding, forms, HTML escaping,
// bearer tokens and client version comparison.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/strings.hpp"  // parse_u64 and the other byte-level text helpers

namespace brenmoor::devserver {

struct Target {
    std::string_view path;   // before '?'
    std::string_view query;  // after '?', without it; empty when there is none
};
Target split_target(std::string_view target);

// Decodes %XX escapes; none for a malformed escape or an encoded NUL byte. With
// `plus_is_space` (HTML forms) '+' stands for a space.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space = false);

// Every name=value pair of a query string or an urlencoded form body, decoded; a malformed
// pair is left out. A name given twice keeps its first value.
std::map<std::string, std::string> parse_form(std::string_view text);

// Escapes & < > " ' for HTML text and attribute values.
std::string html_escape(std::string_view text);

// The token of an "Authorization: Bearer {token}" value (scheme case-insensitive).
std::optional<std::string_view> bearer_token(std::string_view authorization);

// A WebSocket handshake key: base64 of exactly 16 bytes, i.e. 22 base64 characters and "==".
bool is_websocket_key(std::string_view key);

// Client versions look like "YYYYMMDD-HHMMSS-rev"; only the first 15 characters (the date and
// time) are compared, as text. A missing version is older than any minimum.
bool client_version_older(const std::optional<std::string_view>& client,
                          std::string_view minimum);

// What a Range header asks of a file of `size` bytes: ranges of bytes ("bytes=N-", "bytes=N-M",
// "bytes=-S"; an end past the file is cut to it), one or a list of up to kMaxRanges (answered as
// multipart/byteranges, in the order asked). A range whose start lies at or past the end, or an
// empty suffix, cannot be satisfied and is left out; with none left, 416. Anything else, a
// longer list or one with a part that is no range, is ignored and the whole file sent, as a
// server may.
struct WholeFile {};
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
    bool operator==(const ByteRange&) const = default;
};
struct ByteRanges {
    std::vector<ByteRange> parts;  // two or more
    bool operator==(const ByteRanges&) const = default;
};
struct RangeNotSatisfiable {};
inline constexpr std::size_t kMaxRanges = 256;
using RangeAnswer = std::variant<WholeFile, ByteRange, ByteRanges, RangeNotSatisfiable>;
RangeAnswer answer_range(const std::optional<std::string_view>& header, std::uint64_t size);

}  // namespace brenmoor::devserver
