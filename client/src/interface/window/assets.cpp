#include "window/assets.hpp"

// Each file is placed between a pair of symbols by the generated embed_*.S sources.
#define BRENMOOR_DECLARE_ASSET(name)                           \
    extern "C" const unsigned char brenmoor_##name##_begin[]; \
    extern "C" const unsigned char brenmoor_##name##_end[];

BRENMOOR_DECLARE_ASSET(icon)
BRENMOOR_DECLARE_ASSET(font_sans)
BRENMOOR_DECLARE_ASSET(font_sans_bold)
BRENMOOR_DECLARE_ASSET(font_mono)
BRENMOOR_DECLARE_ASSET(font_symbols)

#define BRENMOOR_ASSET(name) std::span<const unsigned char>(brenmoor_##name##_begin, brenmoor_##name##_end)

namespace brenmoor {

std::span<const unsigned char> embedded_icon() {
    return BRENMOOR_ASSET(icon);
}

FontFiles embedded_fonts() {
    return {BRENMOOR_ASSET(font_sans), BRENMOOR_ASSET(font_sans_bold), BRENMOOR_ASSET(font_mono),
            BRENMOOR_ASSET(font_symbols)};
}

}  // namespace brenmoor
