// What the window tests share: reading back what a frame drew, saving it as a PNG, and keeping
// the OpenGL driver loaded for LeakSanitizer's sake.
#pragma once

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <dlfcn.h>
#include <link.h>
#include <stb/stb_image_write.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "screens/fonts.hpp"
#include "screens/widgets.hpp"
#include "window/assets.hpp"
#include "window/window.hpp"

namespace brenmoor::testing_support {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // rows top to bottom
};

// The back buffer of the frame just drawn (before present_frame).
inline Picture read_back_buffer(GuiWindow& window) {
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

inline bool save_png(const Picture& picture, const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    return stbi_write_png(path.c_str(), picture.width, picture.height, 4, picture.rgba.data(), picture.width * 4) != 0;
}

// Saves the picture as {name}.png in the build's screenshots folder, for a human look.
inline void save_screenshot(const Picture& picture, const std::string& name) {
    const std::filesystem::path file = std::filesystem::path(BRENMOOR_SCREENSHOT_DIR) / (name + ".png");
    EXPECT_TRUE(save_png(picture, file)) << file;
    std::printf("screenshot: %s\n", file.c_str());
}

// Every widget that can be seen lies inside the window and none overlaps another.
inline void expect_inside_and_apart(const std::vector<WidgetRecord>& widgets, const std::string& name) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const WidgetRecord& a = widgets[i];
        if (!is_shown(a)) continue;
        // Whole, not only its shown part: a row too wide for the window is cut at its edge.
        EXPECT_TRUE(a.min.x >= 0 && a.min.y >= 0 && a.max.x <= size.x && a.max.y <= size.y)
            << name << ": \"" << a.text << "\" leaves the window";
        for (std::size_t j = i + 1; j < widgets.size(); ++j) {
            const WidgetRecord& b = widgets[j];
            EXPECT_FALSE(overlaps(a, b)) << name << ": \"" << a.text << "\" overlaps \"" << b.text << "\"";
        }
    }
}

// glfwTerminate unloads the OpenGL driver again, and the little memory Mesa's software renderer
// keeps for good then looks leaked to LeakSanitizer, from a module it can no longer name (so no
// suppression can match it). Keeping every loaded library loaded until exit leaves that memory
// reachable, as it is while the driver is loaded.
inline void keep_libraries_loaded() {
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

// A real window with the client's built-in fonts in its atlas, as the window tests draw in.
struct FontedWindow {
    std::unique_ptr<GuiWindow> window;
    Fonts fonts;
};

inline Result<FontedWindow> open_fonted_window(const WindowOptions& options) {
    Result<std::unique_ptr<GuiWindow>> opened = open_window(options);
    if (!opened) return opened.error();
    keep_libraries_loaded();
    Fonts fonts = (*opened)->fonts;  // the window's scale does not change on Xvfb
    return FontedWindow{std::move(opened).value(), fonts};
}

}  // namespace brenmoor::testing_support
