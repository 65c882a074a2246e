/*
 * Builds a font atlas in memory from the embedded font files and checks what the interface would
 * draw from it, with no window open. In the main test each symbol passes through ui_text, is
 * decoded to a code point, is looked up in every style's font, and has the coverage under its
 * texture rectangle added up. The other tests pin the default font and the error for a bad file.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <string>

#include "screens/fonts.hpp"
#include "window/assets.hpp"

namespace brenmoor {
namespace {

// Every symbol the screens put into labels.
const char* const UI_SYMBOLS[] = {
    "…", "—", "→", "✔", "⏶", "⏷", "◀", "▶", "✖", "•", "·", "➕", "💾", "✏", "🗑", "⬆", "⬇", "🔄", "⟳",
};

// Looks up what ui_text returns, not the raw symbol, and decodes just the first character of it.
unsigned int code_point_after_mapping(const char* symbol) {
    const std::string mapped = ui_text(symbol);
    unsigned int c = 0;
    ImTextCharFromUtf8(&c, mapped.data(), mapped.data() + mapped.size());
    return c;
}

// Sum of the atlas coverage under a glyph: zero means it would draw nothing.
unsigned long ink(const ImFontGlyph& glyph, const unsigned char* alpha, int atlas_width, int atlas_height) {
    // U and V are fractions of the atlas size. Adding 0.5 before the cast rounds to the nearest
    // texel, so a product of 127.99 gives 128 and not 127.
    const int x0 = static_cast<int>(glyph.U0 * static_cast<float>(atlas_width) + 0.5f);
    const int x1 = static_cast<int>(glyph.U1 * static_cast<float>(atlas_width) + 0.5f);
    const int y0 = static_cast<int>(glyph.V0 * static_cast<float>(atlas_height) + 0.5f);
    const int y1 = static_cast<int>(glyph.V1 * static_cast<float>(atlas_height) + 0.5f);
    unsigned long sum = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) sum += alpha[y * atlas_width + x];
    }
    return sum;
}

// The fonts are pointers to objects the atlas owns, so both are kept together and live equally
// long.
struct Atlas {
    ImFontAtlas atlas;
    Fonts fonts;
};

TEST(FontAtlas, EveryInterfaceSymbolHasAVisibleGlyphInEveryStyle) {
    Atlas a;
    Result<Fonts> built = build_fonts(a.atlas, embedded_fonts());
    ASSERT_TRUE(built.ok()) << built.error().text();
    a.fonts = *built;
    unsigned char* alpha = nullptr;
    int width = 0;
    int height = 0;
    // One coverage byte per texel, which is the layout ink() indexes. The atlas keeps ownership of
    // the buffer.
    a.atlas.GetTexDataAsAlpha8(&alpha, &width, &height);

    const std::pair<const char*, ImFont*> styles[] = {
        {"body", a.fonts.body}, {"strong", a.fonts.strong}, {"heading", a.fonts.heading}, {"monospace", a.fonts.monospace}};
    for (const auto& [style, font] : styles) {
        ASSERT_NE(font, nullptr) << style;
        for (const char* symbol : UI_SYMBOLS) {
            const unsigned int c = code_point_after_mapping(symbol);
            // ImWchar has 16 bits by default, so the cast below would turn 0x1F4BE into 0xF4BE and
            // look up another glyph.
            ASSERT_LE(c, 0xFFFFu) << style << " " << symbol;
            // The plain lookup would hand back the fallback glyph for a missing symbol and hide
            // the gap.
            const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
            ASSERT_NE(glyph, nullptr) << style << " has no glyph for " << symbol;
            EXPECT_TRUE(glyph->Visible) << style << " " << symbol;
            EXPECT_GT(glyph->AdvanceX, 0.0f) << style << " " << symbol;
            EXPECT_GT(ink(*glyph, alpha, width, height), 0ul) << style << " draws nothing for " << symbol;
            // The glyph sits on the text line: not above its top, not far below its bottom.
            EXPECT_GE(glyph->Y0, 0.0f) << style << " " << symbol;
            EXPECT_LE(glyph->Y1, font->FontSize * 1.25f) << style << " " << symbol;
        }
    }
}

TEST(FontAtlas, TheBodyFontIsTheDefault) {
    Atlas a;
    Result<Fonts> built = build_fonts(a.atlas, embedded_fonts());
    ASSERT_TRUE(built.ok()) << built.error().text();
    ASSERT_FALSE(a.atlas.Fonts.empty());
    // ImGui takes the first font of the atlas as its default unless told otherwise.
    EXPECT_EQ(a.atlas.Fonts[0], built->body);
}

TEST(FontAtlas, RejectsAFileThatIsNoFont) {
    static const unsigned char not_a_font[] = "this is not a font";
    FontFiles files = embedded_fonts();
    // The other three files stay valid, so the error has to name the symbol font.
    files.symbols = not_a_font;
    ImFontAtlas atlas;
    Result<Fonts> built = build_fonts(atlas, files);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().text(), "the symbol font is not a TrueType font");
}

}  // namespace
}  // namespace brenmoor
