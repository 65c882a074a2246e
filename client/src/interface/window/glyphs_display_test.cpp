// Draws every interface symbol in every text style into a real window and reads the pixels
// back. The picture is also written to glyphs.png in the working directory for a human look.
#include <imgui.h>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "screens/fonts.hpp"
#include "testing/display_test_support.hpp"
#include "window/assets.hpp"
#include "window/window.hpp"

namespace brenmoor {
namespace {

// The order fixes the grid: symbol i is drawn and read back in column i + 1, because column 0
// holds the fallback.
const char* const UI_SYMBOLS[] = {
    "…", "—", "→", "✔", "⏶", "⏷", "◀", "▶", "✖", "•", "·", "➕", "💾", "✏", "🗑", "⬆", "⬇", "🔄", "⟳",
};
// What ImGui draws for a character the font lacks.
const char* const FALLBACK = "\xEF\xBF\xBD";
// Side of a square grid cell in pixels. Nineteen symbols and the fallback in four styles take 800
// by 160 pixels of the 960 by 640 window.
constexpr int kCell = 40;

using testing_support::keep_libraries_loaded;
using testing_support::Picture;
using testing_support::read_back_buffer;

// Copies one cell's RGBA bytes row by row, 40 * 40 * 4 = 6400 in all, so that two cells can be
// compared as vectors. The cell must lie inside the picture; the test asserts the picture's size
// before the first call.
std::vector<unsigned char> cell_of(const Picture& picture, int column, int row) {
    std::vector<unsigned char> out;
    for (int y = row * kCell; y < (row + 1) * kCell; ++y) {
        const auto* start = &picture.rgba[(static_cast<std::size_t>(y) * picture.width + column * kCell) * 4];
        out.insert(out.end(), start, start + kCell * 4);
    }
    return out;
}

// Counts pixels whose red, green or blue differs from the background; alpha is ignored.
int lit_pixels(const std::vector<unsigned char>& cell, const unsigned char* background) {
    int lit = 0;
    for (std::size_t i = 0; i < cell.size(); i += 4) {
        if (cell[i] != background[0] || cell[i + 1] != background[1] || cell[i + 2] != background[2]) ++lit;
    }
    return lit;
}

TEST(Glyphs, EverySymbolDrawsItsOwnGlyphInEveryStyle) {
    Result<std::unique_ptr<GuiWindow>> opened = open_window({"Brenmoor glyphs", 960, 640, std::nullopt});
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    keep_libraries_loaded();
    const Fonts& built = (*opened)->fonts;
    const ImFont* styles[] = {built.body, built.strong, built.heading, built.monospace};

    // Column 0 of each row holds the fallback glyph; the symbols follow.
    draw_frame(**opened, [&] {
        // The foreground list takes absolute positions and is drawn over all windows, so no layout
        // shifts the grid.
        ImDrawList* draw = ImGui::GetForegroundDrawList();
        for (int row = 0; row < 4; ++row) {
            const ImFont* font = styles[row];
            const auto y = static_cast<float>(row * kCell + 8);
            draw->AddText(font, font->FontSize, ImVec2(8, y), IM_COL32_WHITE, FALLBACK);
            for (int i = 0; i < static_cast<int>(std::size(UI_SYMBOLS)); ++i) {
                const std::string text = ui_text(UI_SYMBOLS[i]);
                // Every glyph starts 8 pixels into its cell, as the fallback does; symbol 0 starts
                // at x = 48. With equal offsets, the same glyph in two cells gives the same bytes,
                // which the comparison below relies on.
                draw->AddText(font, font->FontSize, ImVec2(static_cast<float>((i + 1) * kCell + 8), y),
                              IM_COL32_WHITE, text.c_str());
            }
        }
    });
    const Picture picture = read_back_buffer(**opened);
    // Keeps cell_of within the pixel buffer for the last column and row.
    ASSERT_GE(picture.width, kCell * static_cast<int>(std::size(UI_SYMBOLS) + 1));
    ASSERT_GE(picture.height, kCell * 4);

    // Saves just the four grid rows; the last argument is the length of a full picture row in
    // bytes.
    stbi_write_png("glyphs.png", picture.width, kCell * 4, 4, picture.rgba.data(), picture.width * 4);
    std::printf("picture: %s\n", (std::filesystem::current_path() / "glyphs.png").c_str());

    // The first text starts 8 pixels in from both edges, so the corner pixel shows the bare
    // background.
    const unsigned char* background = &picture.rgba[0];
    const char* const style_names[] = {"body", "strong", "heading", "monospace"};
    for (int row = 0; row < 4; ++row) {
        // Taken anew for each row, since the fallback looks different in each style.
        const std::vector<unsigned char> fallback = cell_of(picture, 0, row);
        // If the fallback drew nothing, differing from it would prove no more than the lit-pixel
        // check does.
        ASSERT_GT(lit_pixels(fallback, background), 0) << "nothing was drawn in " << style_names[row];
        for (int i = 0; i < static_cast<int>(std::size(UI_SYMBOLS)); ++i) {
            const std::vector<unsigned char> cell = cell_of(picture, i + 1, row);
            EXPECT_GT(lit_pixels(cell, background), 0) << style_names[row] << " draws nothing for " << UI_SYMBOLS[i];
            EXPECT_NE(cell, fallback) << style_names[row] << " draws the fallback glyph for " << UI_SYMBOLS[i];
        }
    }
}

}  // namespace
}  // namespace brenmoor
