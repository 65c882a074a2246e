/*
 * Turns the raw text of a request into values the connection code can act on: path and query, form
 * fields, a bearer token, a version check, a handshake key check and byte ranges. The functions
 * keep no state and call no I/O, so they can run on several connection threads at once. Form
 * parsing builds on the percent decoder, and the range answer is assembled from items parsed one
 * at a time. Text that cannot be parsed is reported through the return value, or skipped in a
 * form.
 */
#include "http_text.hpp"

#include <algorithm>
#include <optional>

#include "lib/error.hpp"

namespace brenmoor::devserver {

// Splits at the first '?' only: "/a?b?c" gives "/a" and "b?c". Nothing is decoded here.
Target split_target(std::string_view target) {
    const auto q = target.find('?');
    if (q == std::string_view::npos) return {target, {}};
    return {target.substr(0, q), target.substr(q + 1)};
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both hex digits must exist before they are read: "%4" is refused, while "%41" just
            // fits and becomes "A".
            if (i + 2 >= text.size()) return std::nullopt;
            const auto hi = hex_digit_value(text[i + 1]);
            const auto lo = hex_digit_value(text[i + 2]);
            if (!hi || !lo) return std::nullopt;
            const char decoded = static_cast<char>(*hi * 16 + *lo);
            // An encoded NUL refuses the whole text, since it would end the string early in C
            // calls such as open().
            if (decoded == '\0') return std::nullopt;
            out.push_back(decoded);
            // Skips the two digits, so decoded output is never decoded again: "%252F" yields
            // "%2F", and "%2B" stays a plus even when plus_is_space is set.
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Pairs are split before decoding, so "%26" and "%3D" can stand inside a name or value. A name
// without '=' gets an empty value.
std::map<std::string, std::string> parse_form(std::string_view text) {
    std::map<std::string, std::string> out;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        auto name = percent_decode(pair.substr(0, eq), true);
        auto value = percent_decode(eq == std::string_view::npos ? std::string_view{}
                                                                 : pair.substr(eq + 1),
                                    true);
        if (!name || !value) continue;
        // emplace leaves an existing entry alone, so the first of repeated names wins: "a=1&a=2"
        // gives "1".
        out.emplace(std::move(*name), std::move(*value));
    }
    return out;
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string_view> bearer_token(std::string_view authorization) {
    constexpr std::string_view scheme = "bearer ";
    if (authorization.size() <= scheme.size()) return std::nullopt;
    if (!equals_ignoring_ascii_case(authorization.substr(0, scheme.size()), scheme)) return std::nullopt;
    const std::string_view token = trim(authorization.substr(scheme.size()), spaces_and_tabs);
    if (token.empty()) return std::nullopt;
    return token;
}

// An empty minimum turns the check off; a client that names no version counts as older.
bool client_version_older(const std::optional<std::string_view>& client,
                          std::string_view minimum) {
    if (minimum.empty()) return false;
    if (!client) return true;
    constexpr std::size_t stamp = 15;
    // Compared as text, not as numbers, so "9" sorts after "10"; whatever follows the first 15
    // characters is ignored.
    return client->substr(0, stamp) < minimum.substr(0, stamp);
}

bool is_websocket_key(std::string_view key) {
    // The length test must come first: substr(22) throws on a shorter key. 16 bytes in base64 are
    // 22 characters and "==".
    if (key.size() != 24 || key.substr(22) != "==") return false;
    return std::all_of(key.begin(), key.begin() + 22, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '/';
    });
}

namespace {

// One range of a Range header's list: the bytes, none when it cannot be satisfied, or, for text
// that is no range, an error.
Result<std::optional<ByteRange>> one_range(std::string_view item, std::uint64_t size) {
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) return make_error("no range");
    const std::string_view first_text = trim(item.substr(0, dash));
    const std::string_view last_text = trim(item.substr(dash + 1));
    if (first_text.empty()) {  // "-S": the last S bytes
        const std::optional<std::uint64_t> suffix = parse_u64(last_text);
        if (!suffix) return make_error("no range");
        if (*suffix == 0 || size == 0) return std::optional<ByteRange>();
        // Both ends are inclusive. With size 1000, "-200" gives 800 to 999, and "-5000" is cut
        // down to the whole file.
        return std::optional<ByteRange>(ByteRange{size - std::min(*suffix, size), size - 1});
    }
    const std::optional<std::uint64_t> first = parse_u64(first_text);
    if (!first) return make_error("no range");
    // An empty file has no last byte, and size - 1 would wrap around; the 0 is never returned,
    // because the check on first below then always fails.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!last_text.empty()) {
        const std::optional<std::uint64_t> given = parse_u64(last_text);
        // A reversed range is an error even past the end of the file, so this precedes the size
        // check.
        if (!given || *given < *first) return make_error("no range");
        last = std::min(last, *given);
    }
    if (*first >= size) return std::optional<ByteRange>();
    return std::optional<ByteRange>(ByteRange{*first, last});
}

}  // namespace

RangeAnswer answer_range(const std::optional<std::string_view>& header, std::uint64_t size) {
    if (!header) return WholeFile{};
    std::string_view asked = trim(*header);
    constexpr std::string_view kUnit = "bytes=";
    if (!asked.starts_with(kUnit)) return WholeFile{};
    asked.remove_prefix(kUnit.size());
    std::vector<ByteRange> parts;
    std::size_t items = 0;
    while (!asked.empty()) {
        const std::size_t comma = std::min(asked.find(','), asked.size());
        // Counts unsatisfiable items too, so the cap bounds the parsing as well as the parts.
        if (++items > kMaxRanges) return WholeFile{};
        Result<std::optional<ByteRange>> range = one_range(asked.substr(0, comma), size);
        if (!range) return WholeFile{};
        if (*range) parts.push_back(**range);
        // The last item has no comma, so comma equals the size and stepping past it would overrun
        // the view.
        asked.remove_prefix(std::min(comma + 1, asked.size()));
    }
    if (items == 0) return WholeFile{};
    // One satisfiable range is enough: with size 100, "bytes=0-9,500-" gives just 0 to 9, and
    // "bytes=500-" alone ends here.
    if (parts.empty()) return RangeNotSatisfiable{};
    if (parts.size() == 1) return parts.front();
    return ByteRanges{std::move(parts)};
}

}  // namespace brenmoor::devserver
