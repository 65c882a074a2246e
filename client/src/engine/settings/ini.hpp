// A small INI reader and the value encoding client.ini uses.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace brenmoor {

using IniSection = std::map<std::string, std::string, std::less<>>;

struct IniDocument {
    std::map<std::string, IniSection, std::less<>> sections;
};

// Lines are blank, full-line comments (";" or "#"), "[section]" headers or "key=value" pairs;
// anything else fails with the line number. Keys before the first section are ignored, a
// repeated key keeps its last value, and the values are decoded with decode_ini_value.
Result<IniDocument> parse_ini(std::string_view text);

// Trims ASCII whitespace, drops one pair of surrounding double or single quotes and undoes the
// escapes of encode_ini_value. Unknown escapes are kept as written.
std::string decode_ini_value(std::string_view raw);

// Doubles backslashes and writes control characters (C0, DEL and the UTF-8 encoded C1 range) as
// escapes. A value that decoding would change otherwise (a space at either end, or the same quote
// character at both ends) is wrapped in double quotes, so decode_ini_value(encode_ini_value(v)) == v
// for every byte string v.
std::string encode_ini_value(std::string_view value);

}  // namespace brenmoor
