// The main window: GLFW with an OpenGL 3 context, and ImGui drawing into it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/error.hpp"
#include "screens/fonts.hpp"
#include "window/icon.hpp"

struct GLFWwindow;

namespace brenmoor {

struct WindowOptions {
    std::string title;
    int width = 0;   // inner size in logical points
    int height = 0;
    std::optional<Icon> icon;
};

// An open window with its GL context current, its ImGui context (including the GLFW and
// OpenGL 3 back-ends) set up and the interface's fonts built for its monitor's scale.
// Destroying it tears all of that down.
struct GuiWindow {
    GLFWwindow* handle = nullptr;
    bool imgui_ready = false;
    bool input_seen = false;  // set by GLFW callbacks when input arrived since the last frame
    // Pixels per logical point (window/ui_scale_rules.hpp); the fonts are built for it.
    float ui_scale = 1.0f;
    // Set when the monitor's content scale changed; the next frame rebuilds the fonts.
    std::optional<float> new_ui_scale;
    Fonts fonts;
    bool fonts_uploaded = false;  // the renderer holds the atlas as a texture

    GuiWindow() = default;
    GuiWindow(const GuiWindow&) = delete;
    GuiWindow& operator=(const GuiWindow&) = delete;
    ~GuiWindow();
};

// Interval after which the interface draws a frame even when nothing happened.
inline constexpr double kMaxFrameIntervalSeconds = 0.25;

Result<std::unique_ptr<GuiWindow>> open_window(const WindowOptions& options);

// Rebuilds the fonts for `scale` and draws at that many pixels per point from the next frame on
// (draw_frame does this itself when the monitor's scale changes).
Status set_ui_scale(GuiWindow& window, float scale);

// Starts an ImGui frame, lets `build` add the widgets, and renders the frame into the back
// buffer (cleared first). Nothing is shown until present_frame.
void draw_frame(GuiWindow& window, const std::function<void()>& build);
void present_frame(GuiWindow& window);

// Opens the window, runs `on_create` once (the application state) and then draws frames
// with `on_frame` until the window is closed. Frames are drawn when input arrives and at
// least every MAX_FRAME_INTERVAL_SECONDS.
Status run_window(const WindowOptions& options, const std::function<Status()>& on_create,
                  const std::function<void(const Fonts&)>& on_frame);

// Makes the window's frame loop draw its next frame now rather than at the next interval.
// Callable from any thread; does nothing once GLFW is shut down.
void wake_window();

// Ends run_window's loop after the current frame (from a frame).
void request_window_close();
// Asks the system to draw the user's eye to the window: a flashing taskbar button on Windows,
// the urgency hint on X11. Nothing happens while the window has the focus.
void request_window_attention();

}  // namespace brenmoor
