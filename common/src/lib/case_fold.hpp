// Case-insensitive sameness of file names, as Windows' file systems judge it: Unicode simple case
// folding (the same table on every machine, independent of the process locale), so that "Ä" and
// "ä", or "µ" and "μ", are one name.
#pragma once

#include <string>
#include <string_view>

namespace brenmoor {

// The simple case folding of one character (itself when it has none).
char32_t unicode_fold(char32_t c);
// Every character of a UTF-8 text folded; bytes that are not valid UTF-8 stay as they are.
std::string unicode_fold(std::string_view text);

}  // namespace brenmoor
