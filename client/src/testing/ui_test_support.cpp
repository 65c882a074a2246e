// Headless ImGui frames for the screens' tests.
#include "testing/ui_test_support.hpp"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "testing/widget_search.hpp"
#include "window/assets.hpp"

namespace brenmoor {
namespace {

// Every frame advances ImGui's clock by this fixed step, so hover delays and double-click timing
// don't depend on how fast the machine runs.
constexpr float kFrameSeconds = 1.0f / 60.0f;

ImVec2 centre_of(const WidgetRecord& w) {
    return ImVec2((w.min.x + w.max.x) * 0.5f, (w.min.y + w.max.y) * 0.5f);
}

// Names for dump(). Both drag kinds read "drag", and a value outside the listed kinds falls
// through to "?".
const char* kind_name(WidgetKind kind) {
    switch (kind) {
        case WidgetKind::Text: return "text";
        case WidgetKind::Button: return "button";
        case WidgetKind::Selectable: return "selectable";
        case WidgetKind::Checkbox: return "checkbox";
        case WidgetKind::InputText: return "input";
        case WidgetKind::DragInt: return "drag";
        case WidgetKind::DragFloat: return "drag";
        case WidgetKind::Hyperlink: return "link";
        case WidgetKind::Spinner: return "spinner";
        case WidgetKind::ProgressBar: return "progress";
        case WidgetKind::Separator: return "separator";
        case WidgetKind::Menu: return "menu";
        case WidgetKind::MenuItem: return "menu item";
        case WidgetKind::TabItem: return "tab";
        case WidgetKind::CollapsingHeader: return "header";
        case WidgetKind::Combo: return "combo";
    }
    return "?";
}

}  // namespace

UiTest::UiTest(ImVec2 display_size) : UiTest(embedded_fonts(), display_size) {}

// Fonts go into the atlas before the context is created on it. The context only borrows the atlas,
// so the atlas has to outlive it.
UiTest::UiTest(const FontFiles& font_files, ImVec2 display_size) : atlas(std::make_unique<ImFontAtlas>()) {
    assert(ImGui::GetCurrentContext() == nullptr && "one UiTest at a time");
    Result<Fonts> built = build_fonts(*atlas, font_files);
    if (!built) {
        std::fprintf(stderr, "UiTest: %s\n", built.error().text().c_str());
        std::abort();
    }
    fonts = *built;
    context = ImGui::CreateContext(atlas.get());
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file, window positions and sizes don't carry over from one test to the next.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display_size;
    io.DeltaTime = kFrameSeconds;
    // Each key maps to its own index, which press_key relies on when it goes through KeyMap into
    // KeysDown.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    ImGui::StyleColorsDark();
    // Park the mouse outside the display until a test moves it.
    io.MousePos = ImVec2(-1.0f, -1.0f);
}

// If a draw callback throws, frame() never detaches its recorder, so it is detached here before
// recorder_ goes away.
UiTest::~UiTest() {
    set_widget_recorder(nullptr);
    ImGui::DestroyContext(context);
}

void UiTest::step() {
    ImGui::GetIO().DeltaTime = kFrameSeconds;
}

// Replaces last_, so pointers from find() or find_containing() and the returned reference's old
// contents don't survive the next frame.
const std::vector<WidgetRecord>& UiTest::frame(const std::function<void()>& draw) {
    step();
    recorder_.widgets.clear();
    set_widget_recorder(&recorder_);
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    set_widget_recorder(nullptr);
    last_ = std::move(recorder_.widgets);
    recorder_.widgets.clear();
    return last_;
}

// Searches the last frame drawn, so a frame() must come first. Without a match it returns false
// and draws nothing. The centre is computed before click_at, whose first frame invalidates
// `target`.
bool UiTest::click(std::string_view text, const std::function<void()>& draw, std::optional<WidgetKind> kind) {
    const WidgetRecord* target = find(text, kind);
    if (target == nullptr) return false;
    click_at(centre_of(*target), draw);
    return true;
}

// ImGui detects clicks from button changes between frames, so press and release each need their
// own. The mouse stays at `position` afterwards and keeps hovering there until moved.
void UiTest::click_at(ImVec2 position, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = position;
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
}

// The text reaches whichever input is active, so a test focuses one first, for example with
// click(). The copy supplies the terminating null a string_view may lack.
void UiTest::type(std::string_view utf8, const std::function<void()>& draw) {
    ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
    frame(draw);
}

// The second frame lets ImGui see the release, so pressing the same key again counts as a new
// press.
void UiTest::press_key(ImGuiKey key, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[io.KeyMap[key]] = true;
    frame(draw);
    io.KeysDown[io.KeyMap[key]] = false;
    frame(draw);
}

void UiTest::move_mouse_away() {
    ImGui::GetIO().MousePos = ImVec2(-1.0f, -1.0f);
}

const WidgetRecord* UiTest::find(std::string_view text, std::optional<WidgetKind> kind) const {
    return testing_support::find_widget(last_, {text, testing_support::TextMatch::Exact, kind});
}

std::vector<const WidgetRecord*> UiTest::find_containing(std::string_view part) const {
    return testing_support::find_widgets(last_, {part, testing_support::TextMatch::Contains});
}

// One line per widget, with position then size: corners (10,20) and (110,40) print as [10,20
// 100x20].
std::string UiTest::dump() const {
    std::string out;
    for (const WidgetRecord& w : last_) {
        char rect[96];
        std::snprintf(rect, sizeof rect, " [%.0f,%.0f %.0fx%.0f]%s", static_cast<double>(w.min.x),
                      static_cast<double>(w.min.y), static_cast<double>(w.max.x - w.min.x),
                      static_cast<double>(w.max.y - w.min.y), w.enabled ? "" : " disabled");
        out += std::string(kind_name(w.kind)) + " \"" + w.text + "\"" + rect + " in " + w.window + "\n";
    }
    return out;
}

}  // namespace brenmoor
