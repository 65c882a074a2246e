// Small byte-level text helpers shared by the client and the dev server: ASCII case, trimming,
// strict decimal and hex digits, and repairing UTF-8. The playtest path rules (Unicode case,
// patterns) live in patterns.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace brenmoor {

// The C locale's white space: space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view ascii_whitespace = " \t\n\v\f\r";
// HTTP's optional white space.
inline constexpr std::string_view spaces_and_tabs = " \t";

// 'A'..'Z' become 'a'..'z'; every other byte, non-ASCII ones included, stays as it is.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// `text` without the characters of `set` at either end.
std::string_view trim(std::string_view text, std::string_view set = ascii_whitespace);

// Plain decimal digits only (no sign, spaces or "0x"); none when empty or above 2^64 - 1.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// A plain decimal number: digits, then optionally a point and 1 to 9 digits ("20", "0.5"); none
// for anything else (signs, exponents, spaces, "1.", ".5").
std::optional<double> parse_decimal(std::string_view text);

// A rate in bytes per second rounded to the nearest byte, never down to 0 (which means no
// limit): 0 stays 0; none for a rate above 0 but below 1 byte per second, a negative one, one
// past 2^64 or NaN.
std::optional<std::uint64_t> whole_bytes_per_second(double bytes_per_second);

// 0..15 for '0'..'9', 'a'..'f', 'A'..'F'; none for anything else.
std::optional<unsigned> hex_digit_value(char c);

// The parts one after another, in one allocation.
std::string concat(std::initializer_list<std::string_view> parts);

// Byte by byte: ASCII letters and digits and "-._~" (and '/' when `keep_slash`) stay, every
// other byte becomes "%XX" with upper-case hex digits.
std::string percent_encode(std::string_view text, bool keep_slash);

// At most `limit` bytes of `text` for a one-line diagnostic: control bytes and '\' written as
// "\xHH", "…" appended when cut.
std::string escaped_excerpt(std::string_view text, std::size_t limit);

// Text from the server made safe for a terminal, a log or standard error: every control
// character other than LF and TAB (C0, DEL and the C1 range U+0080..U+009F) and every byte that is
// not part of well-formed UTF-8 is written as a visible escape ("\x1b", "\u009b"), so that no
// server can move the cursor, set a window title or overwrite a line; so is every invisible
// character that reorders or hides text (the bidirectional controls U+202A..U+202E and
// U+2066..U+2069, the directional marks, zero-width space, the byte-order mark: "\u202e"), so
// that no name reads other than it is. All else is kept as it is.
std::string safe_text(std::string_view text);

// The UTF-8 sequence at the start of non-empty `bytes`: a well-formed one (`valid`, 1 to 4
// bytes), or else the maximal ill-formed subsequence there (at least 1 byte).
struct Utf8Sequence {
    std::size_t length = 0;
    bool valid = false;
};
Utf8Sequence utf8_sequence_at(std::string_view bytes);

// Valid UTF-8: well-formed sequences are kept, every maximal ill-formed subsequence becomes
// one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace brenmoor
