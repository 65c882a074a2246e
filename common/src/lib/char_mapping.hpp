// One lookup for the generated tables of per-character mappings (lower case, case folding):
// sorted by `from`, a character not listed maps to itself.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace brenmoor {

template <class Mapping, std::size_t N>
char32_t mapped_char(const std::array<Mapping, N>& table, char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    const auto it = std::lower_bound(table.begin(), table.end(), c, [](const Mapping& m, char32_t v) { return m.from < v; });
    return (it != table.end() && it->from == c) ? it->to : c;
}

}  // namespace brenmoor
