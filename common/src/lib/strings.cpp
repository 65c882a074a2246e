/*
 * Text helpers that work on bytes and never consult the locale: ASCII case folding, trimming,
 * strict number parsing, UTF-8 checking, percent-encoding and escaping of text for display. The
 * parsers return nullopt for input they can't take in full, so a partial value never reaches the
 * caller. utf8_sequence_at is the shared base of the UTF-8 functions: lossy_utf8 and safe_text
 * walk their input by the length it reports and differ in what they put in place of ill-formed
 * bytes. The functions keep no state between calls, so they can be called in any order.
 */
#include "lib/strings.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace brenmoor {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes of 0x80 and above pass through unchanged, so UTF-8 text stays intact and keeps its length;
// "Ä" is not lowered here.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// The set is a list of single bytes. The result is a view into the caller's text and is valid only
// as long as that storage; text made up wholly of set bytes gives an empty view.
std::string_view trim(std::string_view text, std::string_view set) {
    const auto first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(set);
    return text.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    // std::from_chars already refuses a sign, spaces and values that do not fit.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports success after the leading digits and ignores what follows, so "12a" would
    // pass as 12 without the check on end.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Both sides of the dot need at least one digit, so ".5" and "5." are refused, as are signs and
// exponents. Without a dot, substr(0, npos) passes the whole text to parse_u64.
std::optional<double> parse_decimal(std::string_view text) {
    const std::size_t dot = text.find('.');
    const auto whole = parse_u64(text.substr(0, dot));
    if (!whole) return std::nullopt;
    double value = static_cast<double>(*whole);
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        const auto digits = parse_u64(fraction);
        if (!digits || fraction.size() > 9) return std::nullopt;
        // The divisor comes from the number of digits, not their value, so leading zeros count:
        // "1.05" gives 1 + 5 / 10^2.
        value += static_cast<double>(*digits) / std::pow(10.0, static_cast<double>(fraction.size()));
    }
    return value;
}

std::optional<std::uint64_t> whole_bytes_per_second(double bytes_per_second) {
    // Written as a negated comparison so that NaN, which fails every ordering test, is refused
    // along with negative values.
    if (!(bytes_per_second >= 0) || bytes_per_second >= 1.8e19) return std::nullopt;
    if (bytes_per_second == 0) return 0;
    // A rate such as 0.4 would round to 0, the result kept for an input of exactly zero, so
    // fractions below one are refused instead.
    if (bytes_per_second < 1) return std::nullopt;
    return static_cast<std::uint64_t>(std::llround(bytes_per_second));
}

std::optional<unsigned> hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// Measures the sequence at the start of bytes, which must not be empty because the lead byte is
// read unchecked. The length is at least 1 even when valid is false, so a caller that skips by it
// always moves forward. E2 82 followed by "z" gives {2, false}, leaving "z" to be read next.
Utf8Sequence utf8_sequence_at(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Stray continuation bytes, C0 and C1 (which could only start overlong forms) and F5 and
        // above can't lead a sequence, so they are skipped one at a time.
        return {1, false};
    }
    // Continuation bytes are taken while they fit; the first one that does not ends the
    // ill-formed subsequence.
    std::size_t taken = 1;
    while (taken < length && taken < bytes.size()) {
        const unsigned char next = byte(taken);
        // Only the second byte has a range narrowed by the lead. E0 80 stops here with one byte
        // taken, since 80 is below A0.
        const unsigned char lo = taken == 1 ? low : 0x80;
        const unsigned char hi = taken == 1 ? high : 0xBF;
        if (next < lo || next > hi) break;
        ++taken;
    }
    return {taken, taken == length};
}

// Each ill-formed subsequence becomes one U+FFFD, not one per byte: E2 82 "z" gives a single
// replacement and then "z".
std::string lossy_utf8(std::string_view bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII, most of any name or line, are copied whole.
        std::size_t ascii_end = i;
        while (ascii_end < bytes.size() && static_cast<unsigned char>(bytes[ascii_end]) < 0x80) ++ascii_end;
        out.append(bytes.substr(i, ascii_end - i));
        i = ascii_end;
        // Text that ends in ASCII has nothing left here, and utf8_sequence_at can't take an empty
        // view.
        if (i == bytes.size()) break;
        const Utf8Sequence sequence = utf8_sequence_at(bytes.substr(i));
        if (sequence.valid) {
            out.append(bytes.substr(i, sequence.length));
        } else {
            out += replacement;
        }
        i += sequence.length;
    }
    return out;
}

// Sizes are summed first so that the buffer is allocated once, however many parts there are.
std::string concat(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (const std::string_view part : parts) out += part;
    return out;
}

std::string percent_encode(std::string_view text, bool keep_slash) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // The byte must be unsigned before the shift below; a negative char would index outside
        // the hex table. "ä" is encoded byte by byte as "%C3%A4".
        const auto byte = static_cast<unsigned char>(ch);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                           byte == '-' || byte == '.' || (keep_slash && byte == '/') || byte == '_' || byte == '~';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

namespace {

// "{prefix}HH" with lower-case hex digits.
void append_escape(std::string& out, std::string_view prefix, unsigned char byte) {
    static constexpr char hex[] = "0123456789abcdef";
    out += prefix;
    out += hex[byte >> 4];
    out += hex[byte & 0x0F];
}

bool is_c0_or_del(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

// The limit counts input bytes, before escaping, so the result can be longer: a line feed becomes
// the four characters "\x0a". Backslashes are escaped too, so a literal "\x0a" in the text can't
// be confused with an escaped byte.
std::string escaped_excerpt(std::string_view text, std::size_t limit) {
    std::string out;
    for (const char ch : text.substr(0, limit)) {
        const auto byte = static_cast<unsigned char>(ch);
        if (is_c0_or_del(byte) || byte == '\\') {
            append_escape(out, "\\x", byte);
        } else {
            out += ch;
        }
    }
    if (text.size() > limit) out += "…";
    return out;
}

// The code point of a well-formed sequence of 2 or 3 bytes (U+0080..U+FFFF).
char32_t code_point_of(std::string_view sequence) {
    // Going through unsigned char first prevents sign extension from setting high bits. E2 80 AE
    // then gives 0x2000 | 0 | 0x2E = U+202E.
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
    if (sequence.size() == 2) return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
}

// Invisible characters that reorder or hide text: the bidirectional embeddings, overrides and
// isolates, the directional marks, zero-width space, word joiner and invisible operators, the
// byte-order mark and the interlinear annotation marks. The zero-width joiner and non-joiner are
// kept: scripts and emoji need them, and they move nothing.
bool is_hidden_format_character(char32_t c) {
    return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB);
}

void append_code_point_escape(std::string& out, char32_t c) {
    append_escape(out, "\\u", static_cast<unsigned char>(c >> 8));
    append_escape(out, "", static_cast<unsigned char>(c & 0xFF));
}

// Makes control characters, hidden format characters and ill-formed bytes visible as escapes,
// while line feeds and tabs stay as they are. Validity is tested first because the later branches
// read a second byte or decode a code point, which needs a complete sequence.
std::string safe_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Sequence sequence = utf8_sequence_at(text);
        const auto first = static_cast<unsigned char>(text[0]);
        if (!sequence.valid) {
            // Unlike lossy_utf8, this keeps the value of each bad byte: E2 82 before "z" becomes
            // "\xe2\x82z".
            for (const char ch : text.substr(0, sequence.length)) append_escape(out, "\\x", static_cast<unsigned char>(ch));
        } else if (sequence.length == 1 && is_c0_or_del(first) && first != '\n' && first != '\t') {
            append_escape(out, "\\x", first);
        } else if (sequence.length == 2 && first == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
            append_escape(out, "\\u00", static_cast<unsigned char>(text[1]));  // a C1 control
        } else if ((sequence.length == 2 || sequence.length == 3) &&
                   is_hidden_format_character(code_point_of(text.substr(0, sequence.length)))) {
            append_code_point_escape(out, code_point_of(text.substr(0, sequence.length)));
        } else {
            out.append(text.substr(0, sequence.length));
        }
        text.remove_prefix(sequence.length);
    }
    return out;
}

}  // namespace brenmoor
