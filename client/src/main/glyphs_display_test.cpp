// Draws every interface symbol in every text style into a real window and reads the pixels
// back. The picture is also written to glyphs.png in the working directory for a human look.
#include <imgui.h>

#include <GLFW/glfw3.h>
#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/fonts.hpp"
#include "main/assets.hpp"
#include "main/window.hpp"

namespace brenmoor {
namespace {

const char* const UI_SYMBOLS[] = {
    "…", "—", "→", "✔", "⏶", "⏷", "◀", "▶", "✖", "•", "·", "➕", "💾", "✏", "🗑", "⬆", "⬇", "🔄", "⟳",
};
// What ImGui draws for a character the font lacks.
const char* const FALLBACK = "\xEF\xBF\xBD";
constexpr int CELL = 40;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // rows top to bottom

    std::vector<unsigned char> cell(int column, int row) const {
        std::vector<unsigned char> out;
        for (int y = row * CELL; y < (row + 1) * CELL; ++y) {
            const auto* start = &rgba[(static_cast<std::size_t>(y) * width + column * CELL) * 4];
            out.insert(out.end(), start, start + CELL * 4);
        }
        return out;
    }
};

Picture read_back_buffer(GuiWindow& window) {
    Picture picture;
    glfwGetFramebufferSize(window.handle, &picture.width, &picture.height);
    std::vector<unsigned char> bottom_up(static_cast<std::size_t>(picture.width) * picture.height * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, picture.width, picture.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
    for (int y = picture.height - 1; y >= 0; --y) {
        picture.rgba.insert(picture.rgba.end(), bottom_up.begin() + static_cast<std::ptrdiff_t>(y * stride),
                            bottom_up.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
    }
    return picture;
}

// glfwTerminate unloads the OpenGL driver again, and the little memory Mesa's software renderer
// keeps for good then looks leaked to LeakSanitizer, from a module it can no longer name (so no
// suppression can match it). Keeping every loaded library loaded until exit leaves that memory
// reachable, as it is while the driver is loaded.
void keep_libraries_loaded() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            }
            return 0;
        },
        &names);
    for (const std::string& name : names) (void)dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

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
    Result<Fonts> built = build_fonts(*ImGui::GetIO().Fonts, embedded_fonts());
    ASSERT_TRUE(built.ok()) << built.error().text();
    const ImFont* styles[] = {built->body, built->strong, built->heading, built->monospace};

    // Column 0 of each row holds the fallback glyph; the symbols follow.
    draw_frame(**opened, [&] {
        ImDrawList* draw = ImGui::GetForegroundDrawList();
        for (int row = 0; row < 4; ++row) {
            const ImFont* font = styles[row];
            const auto y = static_cast<float>(row * CELL + 8);
            draw->AddText(font, font->FontSize, ImVec2(8, y), IM_COL32_WHITE, FALLBACK);
            for (int i = 0; i < static_cast<int>(std::size(UI_SYMBOLS)); ++i) {
                const std::string text = ui_text(UI_SYMBOLS[i]);
                draw->AddText(font, font->FontSize, ImVec2(static_cast<float>((i + 1) * CELL + 8), y),
                              IM_COL32_WHITE, text.c_str());
            }
        }
    });
    const Picture picture = read_back_buffer(**opened);
    ASSERT_GE(picture.width, CELL * static_cast<int>(std::size(UI_SYMBOLS) + 1));
    ASSERT_GE(picture.height, CELL * 4);

    stbi_write_png("glyphs.png", picture.width, CELL * 4, 4, picture.rgba.data(), picture.width * 4);
    std::printf("picture: %s\n", (std::filesystem::current_path() / "glyphs.png").c_str());

    const unsigned char* background = &picture.rgba[0];
    const char* const style_names[] = {"body", "strong", "heading", "monospace"};
    for (int row = 0; row < 4; ++row) {
        const std::vector<unsigned char> fallback = picture.cell(0, row);
        ASSERT_GT(lit_pixels(fallback, background), 0) << "nothing was drawn in " << style_names[row];
        for (int i = 0; i < static_cast<int>(std::size(UI_SYMBOLS)); ++i) {
            const std::vector<unsigned char> cell = picture.cell(i + 1, row);
            EXPECT_GT(lit_pixels(cell, background), 0) << style_names[row] << " draws nothing for " << UI_SYMBOLS[i];
            EXPECT_NE(cell, fallback) << style_names[row] << " draws the fallback glyph for " << UI_SYMBOLS[i];
        }
    }
}

}  // namespace
}  // namespace brenmoor
