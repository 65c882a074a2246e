// Path patterns with `*` wildcards: the preserve, exclude and extract-filter rules.
//
// Texts are UTF-8 and are matched as sequences of Unicode characters. Lower-casing uses the
// simple lower-case mapping of the Unicode character database, the same on every machine
// and independent of the process locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brenmoor {

// Decodes UTF-8 into characters. A byte that does not start a valid, shortest-form
// sequence of a Unicode scalar value becomes the lone surrogate U+DC00 + byte (so 0xFF
// becomes U+DCFF), and decoding goes on with the next byte. Valid input never decodes to a
// surrogate, so bad bytes match only the same bad bytes, and encode_utf8 gives them back.
std::u32string decode_utf8(std::string_view text);
// Encodes characters as UTF-8; U+DC80..U+DCFF are written back as the single byte they
// stand for (see decode_utf8), other surrogates and values above U+10FFFF as U+FFFD.
std::string encode_utf8(std::u32string_view text);

// The simple lower-case mapping of one character (itself when it has none).
char32_t unicode_lower(char32_t c);
// Every character of a UTF-8 text lower-cased; bytes that are not valid UTF-8 stay as they are.
std::string unicode_lower(std::string_view text);

// `*` matches any run of characters, '/' and the empty run included; every other
// character matches only itself (exact comparison, no case folding here).
bool wildcard_match(std::u32string_view pattern, std::u32string_view text);
bool wildcard_match(std::string_view pattern, std::string_view text);

// Splits a pattern list typed by an administrator (one pattern per line or separated by
// ';') into normalised patterns: trimmed, '\' turned into '/', leading "./" and '/' and
// trailing '/' removed, lower case; empty ones dropped, order kept.
std::vector<std::string> split_patterns(std::string_view text);

// Whether a path inside the playtest folder is kept by a sync. `patterns` are normalised
// patterns (as split_patterns gives them) and are used as given. A pattern with '/' keeps
// the matching path and everything under it; a bare pattern matches any one component.
bool is_preserved(const std::vector<std::string>& patterns, std::string_view path);

// Whether the raw exclude text leaves this path out of the playtest. Nothing is excluded
// when the text holds no pattern. A pattern with '/' is matched against the whole path,
// one without against the file name only.
bool is_excluded(std::string_view text, std::string_view path);

// Whether the raw extract-filter text accepts this archive entry: same matching as
// is_excluded, but a text with no pattern accepts everything.
bool filter_accepts(std::string_view text, std::string_view path);

}  // namespace brenmoor
