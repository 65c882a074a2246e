/*
 * Draws one frame of the dialog at a time. The hold button's state goes through advance_hold,
 * which updates the start time the caller keeps between frames, and the progress bar is then drawn
 * from that same start time. draw_hold_confirm supplies a user action's texts and its Discord ID
 * line and leaves the rest to draw_hold_dialog. An outcome other than Waiting closes the popup and
 * is returned for the caller to act on.
 */
#include "screens/admin/hold_confirm.hpp"

#include <imgui.h>

#include <string>

#include "screens/fonts.hpp"
#include "screens/widgets.hpp"

namespace brenmoor {

namespace {

constexpr const char* kDialog = "###user_confirm";
constexpr float kHoldDialogMinWidth = 440.0f;
constexpr float kHoldButtonWidth = 160.0f;
constexpr float kHoldButtonHeight = 28.0f;

// Left, right, middle or any other: each is a click outside when it lands there.
bool any_mouse_button_clicked() {
    for (int b = 0; b < ImGuiMouseButton_COUNT; ++b) {
        if (ImGui::IsMouseClicked(b)) return true;
    }
    return false;
}

}  // namespace

HoldOutcome draw_hold_confirm(UserAction& action, HoldClock::time_point now, const Fonts& fonts) {
    return draw_hold_dialog(kDialog, hold_texts(action), action.hold_started, now, fonts,
                            [&] { text_dimmed("Discord ID " + std::to_string(action.discord_id)); });
}

HoldOutcome draw_hold_dialog(const char* id, const HoldTexts& texts, HoldStart& started, HoldClock::time_point now,
                             const Fonts& fonts, const std::function<void()>& body) {
    if (!begin_dialog(id, kHoldDialogMinWidth, false)) return HoldOutcome::Waiting;
    text_in_font(fonts.heading, texts.heading);
    space(4.0f);
    text(texts.explanation);
    if (body) body();
    space(12.0f);
    coloured_button(texts.button, texts.colour, kWhite, true, ImVec2(kHoldButtonWidth, kHoldButtonHeight));
    // Tests the button drawn just above, so no other item may come between. A pressed item stays
    // active after the pointer leaves it, hence the hover test as well.
    const bool held_over =
        ImGui::IsItemActive() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    HoldOutcome outcome = advance_hold(started, held_over, now);
    // The count advances without any input, so another frame has to be requested.
    if (held_over) request_frame_now();
    ImGui::SameLine();
    if (button("Cancel")) outcome = HoldOutcome::Cancelled;
    space(8.0f);
    progress_bar(hold_fraction(started, now), ImVec2(-1.0f, 0.0f), hold_progress_text(started, now));
    // A hold confirmed in this frame is not undone by Escape or a click.
    if (outcome == HoldOutcome::Waiting) {
        const bool clicked_outside =
            any_mouse_button_clicked() &&
            !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        if (clicked_outside || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) outcome = HoldOutcome::Cancelled;
    }
    if (outcome != HoldOutcome::Waiting) ImGui::CloseCurrentPopup();
    end_dialog();
    return outcome;
}

}  // namespace brenmoor
