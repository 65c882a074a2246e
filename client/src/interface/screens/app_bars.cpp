// The frame's three windows: the top bar (menu and user), the bottom bar (synced or running
// game, progress, Stop, connection) and the central window with the current screen.
#include <imgui.h>

#include <algorithm>
#include <string>
#include <variant>

#include "lib/overloaded.hpp"
#include "screens/app.hpp"
#include "screens/fonts.hpp"
#include "screens/login_screens.hpp"
#include "screens/main_view.hpp"
#include "screens/widgets.hpp"

namespace brenmoor {
namespace {

// Draws the frame as three undecorated windows that together fill the main viewport's work area.
// The top bar is one frame height tall, the bottom bar takes status_bar_height(), and the central
// window gets the rest, so a height changed in one function must change in the others too. The
// bars read the App and do no work themselves: a click sets a request flag or queues an effect for
// other code to carry out.
ImGuiWindowFlags bar_flags() {
    return ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
           ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing;
}

// One row of widgets plus the window padding above and below it: a frame height of 19 and a
// padding of 8 give 35. draw_central subtracts the same value, so the two windows meet without a
// gap.
float status_bar_height() {
    return ImGui::GetFrameHeight() + ImGui::GetStyle().WindowPadding.y * 2.0f;
}

// The longest start of `s` (whole UTF-8 characters) that fits `width`, with "…" when cut.
std::string fit_text(const std::string& s, float width) {
    if (ImGui::CalcTextSize(s.c_str()).x <= width) return s;
    const float ellipsis = ImGui::CalcTextSize("…").x;
    std::size_t end = s.size();
    while (end > 0) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx) so that the cut lands where a
        // character starts. For "aé" (61 C3 A9) `end` goes from 3 past A9 to 1, leaving "a".
        do {
            --end;
        } while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80);
        // The ellipsis counts towards the width. When not even one character fits beside it, `end`
        // reaches 0 and the result is "…" alone, however narrow `width` is.
        if (ImGui::CalcTextSize(s.data(), s.data() + end).x + ellipsis <= width) break;
    }
    return s.substr(0, end) + "…";
}

}  // namespace

void draw_central(App& app, const Fonts& fonts) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float top = ImGui::GetFrameHeight();
    const float bottom = status_bar_height();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + top));
    // A work area shorter than both bars would give a negative height: 40 - 19 - 35 is -14, which
    // becomes 0.
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, std::max(0.0f, viewport->WorkSize.y - top - bottom)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // NoDecoration includes NoScrollbar; taking that bit out again lets a screen taller than the
    // window scroll.
    ImGui::Begin("central", nullptr, bar_flags() & ~ImGuiWindowFlags_NoScrollbar);
    // Begin has already read both style values, so they are popped before the screen is drawn and
    // windows opened from it keep the normal style.
    ImGui::PopStyleVar(2);
    // There is no catch-all handler, so a new screen type does not compile until it is given a
    // drawing function here.
    std::visit(Overloaded{
                   [&](const screen::NeedLogin&) { draw_log_in_screen(app, fonts); },
                   [&](const screen::Connecting&) { draw_connecting_screen(app, fonts); },
                   [&](const screen::Denied&) { draw_denied_screen(app, fonts); },
                   [&](const screen::UpdateRequired&) { draw_update_screen(app, fonts); },
                   [&](const screen::Ready&) { draw_main_view(app, fonts); },
               },
               app.screen);
    ImGui::End();
}

void draw_nav_bar(App& app, const Fonts& fonts) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, ImGui::GetFrameHeight()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // Without the MenuBar flag BeginMenuBar returns false and the bar stays empty.
    ImGui::Begin("nav_bar", nullptr, bar_flags() | ImGuiWindowFlags_MenuBar);
    ImGui::PopStyleVar(2);
    if (ImGui::BeginMenuBar()) {
        if (begin_menu("File")) {
            if (!std::holds_alternative<screen::NeedLogin>(app.screen) && menu_item("Log out")) {
                app.log_out_requested = true;
            }
            if (menu_item("Exit")) app.exit_requested = true;
            end_menu();
        }
        if (!app.hello_username.empty()) {
            const std::string label = user_label(app);
            // Measured in the font it is drawn in; the width in another font would put the label
            // off the right edge.
            ImGui::PushFont(fonts.strong);
            const float width = ImGui::CalcTextSize(label.c_str()).x;
            ImGui::PopFont();
            const float right = ImGui::GetWindowContentRegionMax().x - ImGui::GetStyle().ItemSpacing.x;
            // Right-aligned, but never over the menu: with `right` 800 and a width of 120 the
            // label starts at 680, or at 700 if the menu already reaches that far.
            ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - width));
            text_in_font(fonts.strong, label);
        }
        ImGui::EndMenuBar();
    }
    ImGui::End();
}

void draw_status_bar(App& app) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float height = status_bar_height();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + viewport->WorkSize.y - height));
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("status_bar", nullptr, bar_flags());
    ImGui::PopStyleVar();
    ImGui::AlignTextToFramePadding();
    if (app.running) {
        text_coloured(kRunningGreen, synced_or_running_text(app));
    } else {
        text(synced_or_running_text(app));
    }
    ImGui::SameLine();
    vertical_separator();
    ImGui::SameLine();
    if (app.busy) {
        spinner("busy");
        ImGui::SameLine();
    }
    // Beside the progress line, where a player looks while waiting.
    if (app.sync_stoppable) {
        if (button("\u23F9 Stop###stop-sync", !app.stop_asked)) {
            // Set before the effect is queued, so the button is passed false from the next frame
            // on and one click queues one StopSync. The next Busy event clears it again
            // (apply_busy).
            app.stop_asked = true;
            queue_effect(app, player_effect::StopSync{});
        }
        if (app.stop_asked) hover_text_even_disabled("Stopping…");
        ImGui::SameLine();
    }

    const bool show_connection =
        std::holds_alternative<screen::Ready>(app.screen) || std::holds_alternative<screen::Denied>(app.screen);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float right_end = ImGui::GetWindowContentRegionMax().x;
    const float connection_width = show_connection ? ImGui::CalcTextSize(app.connection_text.c_str()).x : 0.0f;
    const float speed_width = app.speed_text.empty() ? 0.0f : ImGui::CalcTextSize(app.speed_text.c_str()).x + spacing;
    // The status text gets what the right-hand texts leave. With `right_end` 800, the cursor at
    // 200, spacing 8, a speed 60 wide and a connection text 100 wide: 800 - 200 - 68 - 116 = 416.
    const float status_room = right_end - ImGui::GetCursorPosX() - speed_width -
                              (show_connection ? connection_width + spacing * 2 : 0.0f);
    const std::string status = fit_text(app.status_text, std::max(0.0f, status_room));
    text(status);
    if (status.size() != app.status_text.size()) hover_text(app.status_text);
    if (!app.speed_text.empty()) {
        ImGui::SameLine();
        text_dimmed(app.speed_text);
    }
    if (show_connection) {
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right_end - connection_width));
        text_dimmed(app.connection_text);
    }
    ImGui::End();
}

}  // namespace brenmoor
