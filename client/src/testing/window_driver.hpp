// Drives the real window as a person would: frames drawn with their widgets recorded, clicks
// and typing through GLFW's input callbacks, waits on what the window shows, screenshots.
#pragma once

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_impl_glfw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "screens/widgets.hpp"
#include "testing/display_test_support.hpp"
#include "testing/widget_search.hpp"
#include "window/startup.hpp"
#include "window/window.hpp"

namespace brenmoor::testing_support {

struct WindowDriver {
    using Clock = std::chrono::steady_clock;

    GuiWindow* window = nullptr;
    std::function<void()> draw;               // one frame's drawing
    std::function<std::string()> extra_dump;  // appended to failure messages
    std::chrono::milliseconds step_limit{60'000};
    WidgetRecorder recorder;

    // One frame, with its widgets recorded; read back into `picture` before it is shown.
    void frame(Picture* picture = nullptr) {
        recorder.widgets.clear();
        set_widget_recorder(&recorder);
        draw_frame(*window, draw);
        set_widget_recorder(nullptr);
        if (picture != nullptr) *picture = read_back_buffer(*window);
        present_frame(*window);
    }

    // The last widget of that kind whose text starts so (the n-th from the top with `nth`).
    const WidgetRecord* find(WidgetKind kind, std::string_view text_start, int nth = WidgetQuery::kLast) const {
        return find_widget(recorder.widgets, {text_start, TextMatch::Prefix, kind, nth});
    }

    // Moves the pointer to a point of the layout (the window measures the pointer in pixels).
    void point_at(double x, double y) const {
        glfwSetCursorPos(window->handle, x * window->ui_scale, y * window->ui_scale);
    }

    bool shows_text(std::string_view text) const {
        return find_widget(recorder.widgets, {text, TextMatch::Contains}) != nullptr;
    }

    bool shows_enabled_button(std::string_view label) const {
        const WidgetRecord* b = find(WidgetKind::Button, label);
        return b != nullptr && b->enabled;
    }

    std::string dump() const {
        std::string out = "the window shows:\n";
        for (const WidgetRecord& w : recorder.widgets) {
            out += "  [" + w.window + "] " + w.text + (w.enabled ? "" : " (disabled)") +
                   (w.value.empty() ? "" : " = " + w.value) + "\n";
        }
        if (extra_dump) out += extra_dump();
        return out;
    }

    // Draws frames until `done` holds or the step's time is up; says which step failed and what
    // the window showed then.
    [[nodiscard]] ::testing::AssertionResult wait_until(std::string_view step, const std::function<bool()>& done) {
        const auto deadline = Clock::now() + step_limit;
        for (;;) {
            frame();
            if (done()) return ::testing::AssertionSuccess();
            if (Clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionFailure() << "timed out waiting until " << step << "; " << dump();
    }

    // A left click through the window's own input path on the widget of that kind whose text
    // starts so, as the last frame drew it.
    [[nodiscard]] ::testing::AssertionResult click(WidgetKind kind, std::string_view text_start, int nth = -1) {
        const WidgetRecord* target = find(kind, text_start, nth);
        if (target == nullptr) {
            return ::testing::AssertionFailure() << "nothing to click: " << text_start << "; " << dump();
        }
        if (!target->enabled) return ::testing::AssertionFailure() << text_start << " is disabled; " << dump();
        return click_on(*target);
    }

    // The same on a widget the last frame recorded. The press goes to the middle of the part of
    // the widget inside the window (a long page may run past its bottom). Between the frame that
    // recorded the widget and the frame that takes the press an event may have moved the layout
    // (a row added above, a button bar re-flowed): the press counts only when ImGui took it for
    // that widget (active or hovered in that frame); otherwise the pointer leaves before the
    // release, so nothing else fires, and the click is tried again where the widget now is. The
    // layout may also move between the press and the release: a widget drawn away from the
    // pointer in the release's frame was not clicked (ImGui fires on a release over the widget),
    // and the click is tried again too.
    ::testing::AssertionResult click_on(const WidgetRecord& target) {
        const WidgetRecord wanted = target;
        scroll_into_view(wanted);
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Where the last frame drew it: scrolling it into view moved it.
            const WidgetRecord* now = wanted.id != 0 ? find_by_id(wanted) : nullptr;
            if (now == nullptr && attempt == 0) now = &wanted;
            if (now == nullptr) {
                frame();
                continue;
            }
            const double top = std::max<double>(now->min.y, 0.0);
            const double bottom = std::min<double>(now->max.y, kMainWindowHeight);
            const double left = std::max<double>(now->min.x, 0.0);
            const double right = std::min<double>(now->max.x, kMainWindowWidth);
            if (bottom - top < 2.0 || right - left < 2.0) {
                return ::testing::AssertionFailure() << wanted.text << " lies outside the window; " << dump();
            }
            const double x = (left + right) * 0.5;
            const double y = (top + bottom) * 0.5;
            ImGui_ImplGlfw_CursorEnterCallback(window->handle, GLFW_TRUE);
            point_at(x, y);
            ImGui_ImplGlfw_MouseButtonCallback(window->handle, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
            // The back-end holds a button down for one frame and then reads GLFW's state again,
            // which has it up: two frames make the whole click.
            frame();
            const bool landed = wanted.id == 0 || ImGui::GetActiveID() == wanted.id || ImGui::GetHoveredID() == wanted.id;
            if (!landed) point_at(kMainWindowWidth - 2.0, kMainWindowHeight - 2.0);
            frame();
            point_at(kMainWindowWidth - 2.0, kMainWindowHeight - 2.0);
            if (landed && !moved_away_from(wanted, x, y)) return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the click kept missing " << wanted.text << "; " << dump();
    }

    // Presses the left button on the widget of that kind whose text starts so and keeps it down,
    // frame after frame, until `done` holds (a press-and-hold confirmation took it), then lets
    // go; fails when the step's time is up first.
    [[nodiscard]] ::testing::AssertionResult hold(WidgetKind kind, std::string_view text_start, std::string_view step,
                                                  const std::function<bool()>& done) {
        const WidgetRecord* target = find(kind, text_start);
        if (target == nullptr) return ::testing::AssertionFailure() << "nothing to hold: " << text_start << "; " << dump();
        const double x = (target->min.x + target->max.x) * 0.5;
        const double y = (target->min.y + target->max.y) * 0.5;
        ImGui_ImplGlfw_CursorEnterCallback(window->handle, GLFW_TRUE);
        point_at(x, y);
        // The back-end takes a press for one frame, then reads GLFW's state, which has the button
        // up: a press before every frame holds it down.
        const auto deadline = Clock::now() + step_limit;
        bool taken = false;
        while (!taken && Clock::now() < deadline) {
            ImGui_ImplGlfw_MouseButtonCallback(window->handle, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
            frame();
            taken = done();
            if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        frame();
        point_at(kMainWindowWidth - 2.0, kMainWindowHeight - 2.0);
        frame();
        if (!taken) return ::testing::AssertionFailure() << "timed out holding until " << step << "; " << dump();
        return ::testing::AssertionSuccess();
    }

    // Whether the last frame drew `w` (by id) away from the point: a press there was let go of
    // elsewhere. A widget no longer drawn may have closed on its own click, so it has not moved.
    bool moved_away_from(const WidgetRecord& w, double x, double y) const {
        const WidgetRecord* now = w.id == 0 ? nullptr : find_by_id(w);
        if (now == nullptr) return false;
        return x < now->min.x || x >= now->max.x || y < now->min.y || y >= now->max.y;
    }

    // Turns the mouse wheel over the widget's window until the widget lies within the window's
    // visible part, as a person scrolls a long page to reach a field below its bottom.
    void scroll_into_view(const WidgetRecord& wanted) {
        for (int turn = 0; turn < 40; ++turn) {
            const WidgetRecord* now = find_by_id(wanted);
            const ImGuiWindow* shown_in = now == nullptr ? nullptr : ImGui::FindWindowByName(now->window.c_str());
            if (shown_in == nullptr) return;
            const ImRect visible = shown_in->InnerClipRect;
            if (now->min.y >= visible.Min.y && now->max.y <= visible.Max.y) return;
            ImGui_ImplGlfw_CursorEnterCallback(window->handle, GLFW_TRUE);
            point_at((visible.Min.x + visible.Max.x) * 0.5, (visible.Min.y + visible.Max.y) * 0.5);
            ImGui_ImplGlfw_ScrollCallback(window->handle, 0.0, now->max.y > visible.Max.y ? -1.0 : 1.0);
            frame();
            frame();
        }
    }

    // The widget of the last frame with the same id and kind as `w`.
    const WidgetRecord* find_by_id(const WidgetRecord& w) const {
        for (const WidgetRecord& r : recorder.widgets) {
            if (r.id == w.id && r.kind == w.kind) return &r;
        }
        return nullptr;
    }

    // Types ASCII text into the widget that has the keyboard focus, as key presses would.
    void type(std::string_view text) {
        for (const char c : text) ImGui_ImplGlfw_CharCallback(window->handle, static_cast<unsigned int>(c));
        frame();
    }

    void save_screenshot(const std::string& name) {
        frame();
        Picture picture;
        frame(&picture);
        testing_support::save_screenshot(picture, name);
    }
};

}  // namespace brenmoor::testing_support
