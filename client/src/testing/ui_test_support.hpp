// Headless frames for tests of the screens: an ImGui context with a display size and a built
// font atlas (no window, no renderer), frames run with the widget recorder active, and the
// mouse and keyboard fed through ImGui's IO to press widgets and type text.
//
//   UiTest ui;                                 // the embedded fonts, 960 x 640 points
//   ui.frame([&] { draw_log_in_screen(app, ui.fonts); });
//   ASSERT_TRUE(ui.click("Log in with Discord", draw));
//   EXPECT_TRUE(app.login.waiting);
#pragma once

#include <chrono>

#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screens/fonts.hpp"
#include "screens/widgets.hpp"

namespace brenmoor {

// One headless ImGui context, current while the UiTest lives. Only one may exist at a time.
struct UiTest {
    explicit UiTest(ImVec2 display_size = ImVec2(960.0f, 640.0f));
    explicit UiTest(const FontFiles& font_files, ImVec2 display_size = ImVec2(960.0f, 640.0f));
    ~UiTest();
    UiTest(const UiTest&) = delete;
    UiTest& operator=(const UiTest&) = delete;

    // Runs one frame that calls `draw`, and returns what its widgets showed.
    const std::vector<WidgetRecord>& frame(const std::function<void()>& draw);

    // Presses and releases the left mouse button over the widget of the last frame that shows
    // `text` (of `kind`, when given): two frames, the button returning true in the second.
    // False when no such widget was drawn.
    bool click(std::string_view text, const std::function<void()>& draw,
               std::optional<WidgetKind> kind = std::nullopt);
    // The same at a screen position.
    void click_at(ImVec2 position, const std::function<void()>& draw);
    // Types UTF-8 text into the widget that has the keyboard focus (click it first).
    void type(std::string_view utf8, const std::function<void()>& draw);
    // Presses and releases one key (ImGuiKey_Backspace, ImGuiKey_Enter, ...) over two frames.
    void press_key(ImGuiKey key, const std::function<void()>& draw);
    // Moves the mouse away from every widget.
    void move_mouse_away();

    // The last frame's widgets.
    const std::vector<WidgetRecord>& widgets() const { return last_; }
    // The first widget of the last frame that shows exactly `text` (of `kind`, when given); the
    // queries of testing/widget_search.hpp, which the real window's driver uses too.
    const WidgetRecord* find(std::string_view text, std::optional<WidgetKind> kind = std::nullopt) const;
    // Every widget of the last frame whose text contains `part`.
    std::vector<const WidgetRecord*> find_containing(std::string_view part) const;
    // Whether the last frame showed a widget with exactly this text.
    bool shows(std::string_view text) const { return find(text) != nullptr; }
    // The last frame's texts, one per line, for failure messages.
    std::string dump() const;

    std::unique_ptr<ImFontAtlas> atlas;
    Fonts fonts;
    ImGuiContext* context = nullptr;

private:
    void step();
    WidgetRecorder recorder_;
    std::vector<WidgetRecord> last_;
};

// The middle of a widget's box, where a test points the mouse.
inline ImVec2 centre(const WidgetRecord& w) {
    return ImVec2((w.min.x + w.max.x) * 0.5f, (w.min.y + w.max.y) * 0.5f);
}

// Holds the left button down over the widget for `held` on the clock the screen reads (`now`,
// which this moves on), a frame every 100 ms; the button stays down.
template <class TimePoint, class Duration>
void hold_down(UiTest& ui, const WidgetRecord& button, TimePoint& now, Duration held, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = centre(button);
    io.MouseDown[0] = true;
    const TimePoint until = now + held;
    for (; now < until; now += std::chrono::milliseconds(100)) ui.frame(draw);
    now = until;
    ui.frame(draw);
}

}  // namespace brenmoor
