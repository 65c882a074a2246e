/*
 * Turns pattern text and paths into char32_t strings, brings both to one form (forward slashes,
 * lower case) and compares them with a single wildcard matcher. Preserve patterns take two steps:
 * split_patterns normalises the list once, then is_preserved decodes each pattern and tests it
 * against a path it normalises itself. The exclude and filter checks instead take the raw text on
 * each call, share any_piece_matches, and differ only in their answer when the text holds no
 * pattern. Invalid bytes survive the round trip through decode_utf8 and encode_utf8, so stored
 * patterns still match the paths they came from.
 */
#include "lib/patterns.hpp"

#include <algorithm>
#include <optional>

#include "lib/char_mapping.hpp"
#include "lib/patterns_lowercase_table.hpp"
#include "lib/strings.hpp"

namespace brenmoor {
namespace {

// ASCII bytes are valid sequences on their own, so bad bytes are 0x80 or higher and land in
// U+DC80..U+DCFF, the range encode_utf8 turns back into bytes.
constexpr char32_t bad_byte_base = 0xDC00;

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t valid_sequence_length(std::string_view s) {
    const Utf8Sequence sequence = utf8_sequence_at(s);
    return sequence.valid ? sequence.length : 0;
}

// Needs a length of 1 to 4 that valid_sequence_length has already confirmed, since nothing is
// checked here. E2 82 AC with length 3 gives 0x2000 | 0x80 | 0x2C = U+20AC.
char32_t decode_sequence(std::string_view s, std::size_t len) {
    const auto at = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
    switch (len) {
        case 1: return at(0);
        case 2: return ((at(0) & 0x1F) << 6) | (at(1) & 0x3F);
        case 3: return ((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F);
        default:
            return ((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
    }
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::u32string_view trim(std::u32string_view s) {
    while (!s.empty() && is_white_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_white_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_list_separator(char32_t c) { return c == U';' || c == U'\n' || c == U'\r'; }

// Pieces of a pattern list, each trimmed; empty pieces dropped.
std::vector<std::u32string_view> trimmed_pieces(std::u32string_view text) {
    std::vector<std::u32string_view> pieces;
    std::size_t start = 0;
    // The index runs one past the last character so that the final piece, which has no separator
    // after it, is also added. "a\r\nb" yields "a", an empty piece between '\r' and '\n' that is
    // dropped, and "b".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_list_separator(text[i])) {
            const auto piece = trim(text.substr(start, i - start));
            if (!piece.empty()) pieces.push_back(piece);
            start = i + 1;
        }
    }
    return pieces;
}

void lower_in_place(std::u32string& s) {
    for (auto& c : s) c = unicode_lower(c);
}

void slashes_forward(std::u32string& s) { std::replace(s.begin(), s.end(), U'\\', U'/'); }

void strip_leading_dot_slashes(std::u32string& s) {
    // n advances only past two characters that matched, so it cannot exceed the size, which would
    // make compare throw. For "././x" it stops at 4.
    std::size_t n = 0;
    while (s.compare(n, 2, U"./") == 0) n += 2;
    s.erase(0, n);
}

// When the string holds nothing but slashes the search returns npos, and erase then clears all of
// it.
void strip_leading_slashes(std::u32string& s) { s.erase(0, s.find_first_not_of(U'/')); }

void strip_trailing_slashes(std::u32string& s) {
    const auto last = s.find_last_not_of(U'/');
    s.erase(last == std::u32string::npos ? 0 : last + 1);
}

bool has_slash(std::u32string_view s) { return s.find(U'/') != std::u32string_view::npos; }

// The pattern matches the whole path, or a prefix of it that ends just before a '/'. The
// second is the same as the pattern followed by "/*" matching the whole path, which keeps
// the cost at two matches instead of one per folder level.
bool matches_whole_or_folder(std::u32string_view pattern, std::u32string_view path) {
    if (wildcard_match(pattern, path)) return true;
    std::u32string folder_pattern(pattern);
    folder_pattern += U"/*";
    return wildcard_match(folder_pattern, path);
}

// The pattern sees one component at a time, so its '*' cannot run across a '/'. For "data/saves/x"
// it is tried on "data", "saves" and "x" until one matches.
bool matches_any_component(std::u32string_view pattern, std::u32string_view path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == U'/') {
            if (wildcard_match(pattern, path.substr(start, i - start))) return true;
            start = i + 1;
        }
    }
    return false;
}

// Exclude and extract-filter matching: nullopt when the text holds no pattern.
std::optional<bool> any_piece_matches(std::string_view text, std::string_view path) {
    // The pieces are views into this string, so it has to outlive them.
    const std::u32string decoded = decode_utf8(text);
    const auto pieces = trimmed_pieces(decoded);
    if (pieces.empty()) return std::nullopt;

    std::u32string full = decode_utf8(path);
    slashes_forward(full);
    lower_in_place(full);
    const auto last_slash = full.rfind(U'/');
    // Both views point into full, so they are taken only after its slashes and case are final.
    const std::u32string_view whole = full;
    const std::u32string_view file_name =
        last_slash == std::u32string::npos ? whole : whole.substr(last_slash + 1);

    for (const auto piece : pieces) {
        std::u32string pattern(piece);
        lower_in_place(pattern);
        // Has to come before has_slash: "symbols\*" must count as a pattern with a slash and be
        // tested against the whole path.
        slashes_forward(pattern);
        if (wildcard_match(pattern, has_slash(pattern) ? whole : file_name)) return true;
    }
    return false;
}

}  // namespace

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // A character takes at least one byte, so the byte count is an upper bound for the number of
    // characters.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto rest = text.substr(i);
        const std::size_t len = valid_sequence_length(rest);
        if (len == 0) {
            out.push_back(bad_byte_base + static_cast<unsigned char>(rest[0]));
            // Moves on by one byte only, so a valid sequence right after a bad byte is still
            // found. The truncated E2 82 becomes U+DCE2, U+DC82.
            ++i;
        } else {
            out.push_back(decode_sequence(rest, len));
            i += len;
        }
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto put = [&](char32_t v) { out.push_back(static_cast<char>(v)); };
    for (char32_t c : text) {
        // Tested before the general surrogate check below, which would otherwise turn preserved
        // bad bytes into U+FFFD.
        if (c >= bad_byte_base + 0x80 && c <= bad_byte_base + 0xFF) {
            put(c - bad_byte_base);
            continue;
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        if (c < 0x80) {
            put(c);
        } else if (c < 0x800) {
            put(0xC0 | (c >> 6));
            put(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            put(0xE0 | (c >> 12));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else {
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        }
    }
    return out;
}

char32_t unicode_lower(char32_t c) { return mapped_char(lowercase_table::mappings, c); }

std::string unicode_lower(std::string_view text) {
    std::u32string chars = decode_utf8(text);
    lower_in_place(chars);
    return encode_utf8(chars);
}

// Greedy matching with one point to return to. Only the last star needs retrying, because an
// earlier star that took the shortest run has left the most text for the rest. "*aab" on "aaab"
// fails at the third 'a', restarts at text position 1 and then matches. The worst case is about
// pattern length times text length.
bool wildcard_match(std::u32string_view pattern, std::u32string_view text) {
    std::size_t t = 0;
    std::size_t p = 0;
    std::optional<std::size_t> star;  // pattern position of the last '*' seen
    std::size_t star_start = 0;       // text position where that star began to match
    while (t < text.size()) {
        // The star test comes before the literal test, so a '*' that occurs in the text cannot use
        // up the pattern's star as an ordinary character.
        if (p < pattern.size() && pattern[p] == U'*') {
            star = p;
            star_start = t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star) {
            // Lets the star take one more character, then retries the pattern from just after it.
            ++star_start;
            t = star_start;
            p = *star + 1;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') ++p;
    // With the text used up, what is left of the pattern may consist of stars only, since they
    // match the empty run.
    return p == pattern.size();
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
    return wildcard_match(decode_utf8(pattern), decode_utf8(text));
}

std::vector<std::string> split_patterns(std::string_view text) {
    const std::u32string decoded = decode_utf8(text);
    std::vector<std::string> patterns;
    for (const auto piece : trimmed_pieces(decoded)) {
        std::u32string pattern(piece);
        // Backslashes are converted first so that the three strip steps see them; ".\Saves\"
        // becomes "./Saves/" and then "Saves".
        slashes_forward(pattern);
        strip_leading_dot_slashes(pattern);
        strip_leading_slashes(pattern);
        strip_trailing_slashes(pattern);
        lower_in_place(pattern);
        // A piece such as "/" or "./" is empty by now. Kept, it would match an empty path or an
        // empty component in is_preserved.
        if (!pattern.empty()) patterns.push_back(encode_utf8(pattern));
    }
    return patterns;
}

bool is_preserved(const std::vector<std::string>& patterns, std::string_view path) {
    if (patterns.empty()) return false;
    // The path gets the same prefix stripping, in the same order, as the patterns got in
    // split_patterns; a change to one needs the same change in the other.
    std::u32string normalised = decode_utf8(path);
    slashes_forward(normalised);
    lower_in_place(normalised);
    strip_leading_dot_slashes(normalised);
    strip_leading_slashes(normalised);

    for (const auto& text : patterns) {
        const std::u32string pattern = decode_utf8(text);
        const bool matched = has_slash(pattern) ? matches_whole_or_folder(pattern, normalised)
                                                : matches_any_component(pattern, normalised);
        if (matched) return true;
    }
    return false;
}

bool is_excluded(std::string_view text, std::string_view path) {
    // No pattern means nothing is left out.
    return any_piece_matches(text, path).value_or(false);
}

bool filter_accepts(std::string_view text, std::string_view path) {
    // No pattern means no restriction, the opposite default to is_excluded.
    return any_piece_matches(text, path).value_or(true);
}

}  // namespace brenmoor
