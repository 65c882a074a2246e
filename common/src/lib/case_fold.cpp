/*
 * Folds text for caseless comparison: pure ASCII is lowered byte by byte, anything else is
 * decoded, mapped character by character and encoded again.
 */
#include "lib/case_fold.hpp"

#include <algorithm>

#include "lib/case_fold_table.hpp"
#include "lib/char_mapping.hpp"
#include "lib/patterns.hpp"

namespace brenmoor {

char32_t unicode_fold(char32_t c) { return mapped_char(case_fold_table::mappings, c); }

std::string unicode_fold(std::string_view text) {
    // Plain ASCII, the usual file name, needs no decoding.
    if (std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
        std::string out(text);
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        }
        return out;
    }
    // A single byte from 0x80 up sends the whole text this way, ASCII letters included.
    std::u32string chars = decode_utf8(text);
    for (char32_t& c : chars) c = unicode_fold(c);
    return encode_utf8(chars);
}

}  // namespace brenmoor
