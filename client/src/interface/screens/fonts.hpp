// The interface's fonts: DejaVu for text, with the symbols the screens use merged in from a
// symbol font. ImWchar is 16 bits wide here, so the few symbols beyond U+FFFF are drawn from
// private-use code points; every text handed to ImGui goes through ui_text() first.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/error.hpp"

struct ImFont;
struct ImFontAtlas;

namespace brenmoor {

// TrueType files. The atlas keeps pointing into them: they must outlive it.
struct FontFiles {
    std::span<const unsigned char> sans;
    std::span<const unsigned char> sans_bold;
    std::span<const unsigned char> mono;
    std::span<const unsigned char> symbols;
};

// The text styles of the interface; body is the atlas's first font and thus ImGui's default.
struct Fonts {
    ImFont* body = nullptr;
    ImFont* strong = nullptr;
    ImFont* heading = nullptr;
    ImFont* monospace = nullptr;
};

inline constexpr float kBodyFontSize = 16.0f;
inline constexpr float kHeadingFontSize = 22.0f;
inline constexpr float kMonospaceFontSize = 15.0f;

// Adds the four fonts to an empty atlas and builds it (the atlas's 8-bit texture then holds
// every glyph, including the rasterised wide symbols). At a UI scale above 1 the glyphs are
// rasterised that many times larger, for a window that draws that many pixels per point.
Result<Fonts> build_fonts(ImFontAtlas& atlas, const FontFiles& files, float scale = 1.0f);

// The UTF-8 text with each symbol beyond U+FFFF that the fonts carry replaced by its
// private-use stand-in, and emoji presentation selectors (U+FE0F) dropped.
std::string ui_text(std::string_view utf8);

}  // namespace brenmoor
