// Files built into the executable: the window icon and the interface's fonts.
#pragma once

#include <span>

#include "screens/fonts.hpp"

namespace brenmoor {

std::span<const unsigned char> embedded_icon();
FontFiles embedded_fonts();

}  // namespace brenmoor
