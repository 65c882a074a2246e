#include "screens/fonts.hpp"

#include <imgui.h>
#include <stb/stb_truetype.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace brenmoor {
namespace {

// `stand_in` and `stand_in_utf8` must name the same code point, as 0xE000 and EE 80 80 do: the
// atlas registers the first, ui_text writes the second. The arrays have room for the bytes and the
// closing NUL.
struct WideSymbol {
    char32_t code_point;
    ImWchar stand_in;
    char utf8[5];           // the symbol as UTF-8
    char stand_in_utf8[4];  // the stand-in as UTF-8 (always three bytes)
};

// 💾 🗑 🔄
constexpr std::array<WideSymbol, 3> kWideSymbols = {{
    {0x1F4BE, 0xE000, "\xF0\x9F\x92\xBE", "\xEE\x80\x80"},
    {0x1F5D1, 0xE001, "\xF0\x9F\x97\x91", "\xEE\x80\x81"},
    {0x1F504, 0xE002, "\xF0\x9F\x94\x84", "\xEE\x80\x82"},
}};

// Text: Latin, Greek, Cyrillic and the punctuation, arrows and shapes DejaVu carries.
constexpr ImWchar kTextRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20A0, 0x20CF,
    0x2100, 0x214F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x25A0, 0x25FF, 0x2700, 0x27BF,
    0x27F0, 0x27FF, 0x2B00, 0x2BFF, 0xFFFD, 0xFFFD, 0,
};
// Symbols are taken from the symbol font only where the text font has no glyph
// (for example ⏶ ⏷ ➕): glyphs already present are never replaced when merging.
constexpr ImWchar kSymbolRanges[] = {
    0x2190, 0x21FF, 0x2300, 0x23FF, 0x25A0, 0x25FF, 0x2700, 0x27BF, 0x27F0, 0x27FF, 0x2B00, 0x2BFF, 0,
};

// An empty file gets offset -1 before its data is read. Otherwise stb_truetype has to find a font
// at index 0 and be able to open it; `what` names the file in the error.
Status check_font(std::span<const unsigned char> file, const char* what) {
    stbtt_fontinfo info;
    const int offset = file.empty() ? -1 : stbtt_GetFontOffsetForIndex(file.data(), 0);
    if (offset < 0 || stbtt_InitFont(&info, file.data(), offset) == 0) {
        return make_error(std::string(what) + " is not a TrueType font");
    }
    return Ok{};
}

// With `merge` the glyphs go into the font added last, so a symbol font must directly follow its
// text font. The atlas keeps the `ranges` pointer until it is built, which is why the range tables
// have static storage.
ImFont* add_font(ImFontAtlas& atlas, std::span<const unsigned char> file, float size, const ImWchar* ranges,
                 bool merge) {
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the files are static data
    config.OversampleH = 2;
    config.OversampleV = 1;
    config.MergeMode = merge;
    // ImGui takes a mutable pointer but only reads the data when the atlas does not own it.
    return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(file.data()), static_cast<int>(file.size()), size,
                                      &config, ranges);
}

// What is needed to draw a wide symbol after the atlas is built. `rect` is an index, since the
// rectangle gets its place in the texture only during the build.
struct PendingGlyph {
    ImFont* font;
    ImWchar stand_in;
    int glyph;
    float scale;
    int rect;
};

}  // namespace

Result<Fonts> build_fonts(ImFontAtlas& atlas, const FontFiles& files, float scale) {
    const std::pair<std::span<const unsigned char>, const char*> checks[] = {
        {files.sans, "the text font"},
        {files.sans_bold, "the bold text font"},
        {files.mono, "the monospace font"},
        {files.symbols, "the symbol font"},
    };
    for (const auto& [file, what] : checks) {
        // ImGui takes the size as an int; a larger file would be cut short by the cast in
        // add_font.
        if (file.size() > static_cast<std::size_t>(INT_MAX)) return make_error(std::string(what) + " is too large");
        if (Status status = check_font(file, what); !status) return status.error();
    }
    stbtt_fontinfo symbols;
    // The result needs no check: check_font has just opened the same file at the same offset.
    stbtt_InitFont(&symbols, files.symbols.data(), stbtt_GetFontOffsetForIndex(files.symbols.data(), 0));

    Fonts fonts;
    std::vector<PendingGlyph> pending;
    const std::tuple<ImFont**, std::span<const unsigned char>, float> styles[] = {
        {&fonts.body, files.sans, kBodyFontSize * scale},
        {&fonts.strong, files.sans_bold, kBodyFontSize * scale},
        {&fonts.heading, files.sans_bold, kHeadingFontSize * scale},
        {&fonts.monospace, files.mono, kMonospaceFontSize * scale},
    };
    for (const auto& [slot, file, size] : styles) {
        ImFont* font = add_font(atlas, file, size, kTextRanges, false);
        add_font(atlas, files.symbols, size, kSymbolRanges, true);
        *slot = font;
        // Same scale as ImGui uses for the merged symbol font, so all symbols match in size.
        const float symbol_scale = stbtt_ScaleForPixelHeight(&symbols, size);
        for (const WideSymbol& symbol : kWideSymbols) {
            const int glyph = stbtt_FindGlyphIndex(&symbols, static_cast<int>(symbol.code_point));
            // Glyph 0 is TrueType's "missing" glyph. Stopping here keeps an empty box from being
            // shown as the symbol.
            if (glyph == 0) {
                char name[16];
                std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(symbol.code_point));
                return make_error(std::string("the symbol font has no glyph for ") + name);
            }
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0, advance = 0, bearing = 0;
            // The box is in pixels with y growing downwards from the baseline, so y0 is negative
            // for the part above it: y0 = -12 and y1 = 2 make a rectangle 14 high.
            stbtt_GetGlyphBitmapBox(&symbols, glyph, symbol_scale, symbol_scale, &x0, &y0, &x1, &y1);
            stbtt_GetGlyphHMetrics(&symbols, glyph, &advance, &bearing);
            // The offset is relative to the baseline here; it becomes relative to the line top
            // once the atlas is built and the font's ascent is known.
            const int rect = atlas.AddCustomRectFontGlyph(font, symbol.stand_in, x1 - x0, y1 - y0,
                                                          std::round(static_cast<float>(advance) * symbol_scale),
                                                          ImVec2(static_cast<float>(x0), static_cast<float>(y0)));
            pending.push_back({font, symbol.stand_in, glyph, symbol_scale, rect});
        }
    }
    // Packs the glyphs and the reserved rectangles; their positions, the font's ascent and the
    // pixels are available only from here on.
    if (!atlas.Build()) return make_error("building the font atlas failed");

    unsigned char* pixels = nullptr;
    int atlas_width = 0;
    int atlas_height = 0;
    // The symbols are drawn into the 8-bit pixels, so a 32-bit copy of the texture must be taken
    // after this function, or it would lack them.
    atlas.GetTexDataAsAlpha8(&pixels, &atlas_width, &atlas_height);
    for (const PendingGlyph& p : pending) {
        const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(p.rect);
        // One byte per pixel, with the atlas width as the stride: in a 512 wide atlas a rectangle
        // at X = 10, Y = 3 starts at byte 3 * 512 + 10 = 1546.
        stbtt_MakeGlyphBitmap(&symbols, pixels + static_cast<std::ptrdiff_t>(rect->Y) * atlas_width + rect->X,
                              rect->Width, rect->Height, atlas_width, p.scale, p.scale, p.glyph);
        // The lookup without fallback returns null for a missing glyph; the plain one could return
        // the font's fallback glyph, which would then be shifted by mistake.
        auto* glyph = const_cast<ImFontGlyph*>(p.font->FindGlyphNoFallback(p.stand_in));
        if (glyph == nullptr) return make_error("the font atlas lost a symbol glyph");
        // Moves the glyph from the baseline to the line top: with an ascent of 14.8, rounded to
        // 15, a glyph from -12 to 2 ends up from 3 to 17. Rounding keeps it on whole pixels.
        const float baseline = std::round(p.font->Ascent);
        glyph->Y0 += baseline;
        glyph->Y1 += baseline;
    }
    return fonts;
}

// Copies unchanged stretches in one go and handles only the replaced bytes singly. The result is
// never longer than the input, as four bytes become three and a selector's three become none, so
// one reservation is enough.
std::string ui_text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t copied = 0;  // start of the bytes not yet appended
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        // The length test leaves a sequence cut off at the end as it is. Other four-byte
        // characters match no symbol and stay too.
        if (byte == 0xF0 && utf8.size() - i >= 4) {
            const std::string_view sequence = utf8.substr(i, 4);
            for (const WideSymbol& symbol : kWideSymbols) {
                if (sequence == symbol.utf8) {
                    out.append(utf8.substr(copied, i - copied));
                    out.append(symbol.stand_in_utf8, 3);
                    copied = i + 4;
                    // Together with the loop's own step this skips all four bytes. For "a💾b" the
                    // match is at i = 1, `copied` becomes 5, the loop goes on at 5, and the "b" is
                    // appended at the end.
                    i += 3;
                    break;
                }
            }
        } else if (byte == 0xEF && utf8.substr(i, 3) == "\xEF\xB8\x8F") {
            out.append(utf8.substr(copied, i - copied));
            copied = i + 3;
            i += 2;
        }
    }
    // The rest after the last replacement; without any, `copied` is still 0 and this is the whole
    // input.
    out.append(utf8.substr(copied));
    return out;
}

}  // namespace brenmoor
