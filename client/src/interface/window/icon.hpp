// The window icon: picks the widest image of an ICO file and decodes it to RGBA.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lib/error.hpp"

namespace brenmoor {

struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<unsigned char> rgba;  // width * height pixels, rows top to bottom
};

// Chooses the directory entry with the greatest width (a width byte of 0 means 256; among
// equal widths the later entry wins) and decodes it. Entries may be PNG or BMP/DIB
// (32 or 24 bits per pixel, uncompressed, with the AND mask below the colour rows).
Result<Icon> decode_icon(std::span<const unsigned char> ico);

}  // namespace brenmoor
