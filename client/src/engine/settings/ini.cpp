/*
 * Reads INI text into sections of decoded values and encodes single values for writing. parse_ini
 * cuts the text into lines and hands the part after the first "=" to decode_ini_value, which
 * trims, unquotes and unescapes in that order. encode_ini_value does the reverse, escaping before
 * it decides on quotes. Escaped values hold no raw line feed, so one value always fits on one
 * line.
 */
#include "settings/ini.hpp"

#include <cstdint>
#include <optional>

#include "lib/strings.hpp"

namespace brenmoor {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool is_quote(char c) { return c == '"' || c == '\''; }

bool is_wrapped_in_quotes(std::string_view s) {
    // The size check keeps a single quote character from counting as its own pair, which would
    // also make the length arithmetic in decode_ini_value wrap.
    return s.size() >= 2 && is_quote(s.front()) && s.front() == s.back();
}

// The code point of "\xHHHH" starting at s[0] == '\\', if s holds one.
std::optional<std::uint32_t> hex_escape_at(std::string_view s) {
    // The caller has already seen the backslash at s[0]; six characters are needed for it, the "x"
    // and four digits.
    if (s.size() < 6 || s[1] != 'x') return std::nullopt;
    std::uint32_t cp = 0;
    for (std::size_t i = 2; i < 6; ++i) {
        const auto d = hex_digit_value(s[i]);
        if (!d) return std::nullopt;
        cp = cp * 16 + *d;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return std::nullopt;  // not a character
    return cp;
}

// Three bytes are enough because four hex digits reach at most 0xFFFF. For 0x20AC the last branch
// gives 0xE2, 0x82, 0xAC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<char> simple_unescape(char c) {
    switch (c) {
        case '\\': return '\\';
        case '0': return '\0';
        case 'a': return '\a';
        case 'b': return '\b';
        case 't': return '\t';
        case 'n': return '\n';
        case 'v': return '\v';
        case 'f': return '\f';
        case 'r': return '\r';
        default: return std::nullopt;
    }
}

std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is copied, which also keeps s[i +
        // 1] in range below.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        if (const auto c = simple_unescape(s[i + 1])) {
            out += *c;
            ++i;
        } else if (const auto cp = hex_escape_at(s.substr(i))) {
            append_utf8(out, *cp);
            // Five here and one from the loop skip all six characters of the escape.
            i += 5;
        } else {
            // Only the backslash is copied; the next round handles the following character as
            // plain text, so "\q" stays "\q".
            out += s[i];
        }
    }
    return out;
}

void append_hex_escape(std::string& out, unsigned cp) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

// Works on unsigned bytes, so that those from 0x80 up do not compare as negative. The continue
// statements in the switch move on to the next byte of the loop.
std::string escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        switch (b) {
            case '\\': out += "\\\\"; continue;
            case '\0': out += "\\0"; continue;
            case '\a': out += "\\a"; continue;
            case '\b': out += "\\b"; continue;
            case '\t': out += "\\t"; continue;
            case '\n': out += "\\n"; continue;
            case '\v': out += "\\v"; continue;
            case '\f': out += "\\f"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (b < 0x20 || b == 0x7F) {
            append_hex_escape(out, b);
        } else if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            // After a 0xC2 lead byte the second byte equals the code point: 0xC2 0x85 is U+0085
            // and becomes "\x0085".
            append_hex_escape(out, static_cast<unsigned char>(s[i + 1]));  // U+0080..U+009F
            ++i;
        } else {
            out += s[i];
        }
    }
    return out;
}

Error line_error(std::size_t line, std::string_view message) {
    return make_error("line " + std::to_string(line) + ": " + std::string(message));
}

}  // namespace

std::string decode_ini_value(std::string_view raw) {
    std::string_view v = trim(raw);
    if (is_wrapped_in_quotes(v)) v = v.substr(1, v.size() - 2);
    return unescape(v);
}

std::string encode_ini_value(std::string_view value) {
    // Tabs and line breaks at the ends are already escapes here, so a plain space is the only
    // white space trimming could still remove.
    std::string out = escape(value);
    const bool needs_quotes =
        !out.empty() && (out.front() == ' ' || out.back() == ' ' || is_wrapped_in_quotes(out));
    if (needs_quotes) return '"' + out + '"';
    return out;
}

Result<IniDocument> parse_ini(std::string_view text) {
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    IniDocument doc;
    IniSection* section = nullptr;  // keys before the first header belong to no section
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const auto end = text.find('\n');
        // On a last line without a line feed, end is npos and substr takes the rest.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        // This also removes the carriage return of a CRLF line ending.
        line = trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 2) {
                return line_error(line_number, "unterminated section header");
            }
            // A repeated header continues the same section. The pointer stays valid as sections
            // are added, since std::map does not move its elements.
            section = &doc.sections[std::string(trim(line.substr(1, line.size() - 2)))];
            continue;
        }
        // Splits at the first "=", so "eq=a=b" gives the key "eq" and the value "a=b".
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            return line_error(line_number, "expected a [section] header, a key=value pair or a comment");
        }
        const auto key = trim(line.substr(0, eq));
        if (key.empty()) return line_error(line_number, "missing key before \"=\"");
        // Before the first header a pair is still checked for its form, then dropped.
        if (section) (*section)[std::string(key)] = decode_ini_value(line.substr(eq + 1));
    }
    return doc;
}

}  // namespace brenmoor
