/*
 * Draws the view of a logged-in player anew each frame from the App state, and turns clicks into
 * queued commands or changes of that state. The options and the tab row come first, then the one
 * body that the chosen tab selects. For each card, card_buttons decides which buttons there are,
 * and the code here places them and acts on them. A force stop or a removal is only noted in
 * app.main_view while the cards are drawn, and is dealt with once the list is finished.
 */
#include "screens/main_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "screens/admin/admin_area.hpp"
#include "screens/admin/hold_confirm.hpp"
#include "screens/app.hpp"
#include "screens/console_view.hpp"
#include "screens/files_view.hpp"
#include "screens/fonts.hpp"
#include "screens/player_options.hpp"
#include "screens/widgets.hpp"

namespace brenmoor {

namespace {

constexpr float kCardMargin = 6.0f;

void same_line() {
    ImGui::SameLine();
}

// Labels and tabs are built in the same order, so the index that tab_row returns picks the tab
// directly. The Admin tab goes last, so the other indices are the same for everyone.
void draw_tab_row(App& app) {
    std::vector<MainTab> tabs{MainTab::Playtest, MainTab::Console};
    if (app.is_admin) tabs.push_back(MainTab::Admin);
    const std::size_t console_lines = console_line_count(app.console.lines);
    std::vector<std::string> labels;
    for (const MainTab tab : tabs) labels.push_back(main_tab_label(tab, console_lines));
    const auto selected = std::find(tabs.begin(), tabs.end(), app.main_view.tab) - tabs.begin();
    if (const auto picked = tab_row(labels, static_cast<std::size_t>(selected))) app.main_view.tab = tabs[*picked];
}

// Null means not installed. The pointer leads into app.installed and holds only until that list
// changes.
const LibraryEntry* installed_entry(const App& app, const std::string& slug) {
    for (const LibraryEntry& entry : app.installed) {
        if (entry.playtest.slug == slug) return &entry;
    }
    return nullptr;
}

// The texts run from the left, while the buttons are placed from right_edge towards them.
void draw_card_header(App& app, const PlaytestSummary& playtest, const Fonts& fonts, float right_edge) {
    const LibraryEntry* installed = installed_entry(app, playtest.slug);
    text_in_font(fonts.strong, playtest.name);
    same_line();
    text_dimmed(state_label(playtest.state));
    if (const auto build = build_label(playtest.build)) {
        same_line();
        text_dimmed(*build);
    }
    if (is_new_build(playtest, builds_on_disk(app), app.synced_text)) {
        same_line();
        text_coloured(kDownloadingAmber, "New build");
    }
    same_line();
    text_dimmed(installed_label(installed ? std::optional<std::uint64_t>(installed->size) : std::nullopt));

    // This is a view of the running game's slug, not a copy, so the game must stay in place until
    // card_buttons has returned.
    const std::optional<std::string_view> running_slug =
        app.running ? std::optional<std::string_view>(app.running->slug) : std::nullopt;
    const bool elsewhere = installed != nullptr && installed->elsewhere;
    const std::vector<CardButtonView> buttons =
        card_buttons(playtest, app.role, {running_slug, app.busy, installed != nullptr, elsewhere});
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // x is first the right end of the next button, then its left. With an edge at 800, a spacing
    // of 8 and widths of 100 and 60, the buttons start at 700 and 632: the first in the list
    // stands furthest right.
    float x = right_edge;
    for (const CardButtonView& b : buttons) {
        const std::string_view label = card_button_label(b.button);
        x -= button_width(label);
        same_line();
        ImGui::SetCursorPosX(x);
        x -= spacing;
        switch (b.button) {
            case CardButton::ForceStop:
                if (coloured_button(label, kDangerButtonRed, kWhite, b.enabled)) {
                    // Only noted here: ending the game now would change app.running between one
                    // card and the next.
                    app.main_view.force_stop_requested = true;
                }
                break;
            case CardButton::StartPlaytest:
                if (button(label, b.enabled)) queue_command(app, command::Start{playtest.slug});
                break;
            case CardButton::Sync:
                if (button(label, b.enabled)) queue_command(app, command::Sync{playtest.slug});
                break;
            case CardButton::Verify:
                if (button(label, b.enabled)) queue_command(app, command::Verify{playtest.slug});
                break;
            case CardButton::Move:
                if (button(label, b.enabled)) queue_command(app, command::MovePlaytest{playtest.slug});
                break;
            case CardButton::RemoveFiles:
                // The saves box starts unticked and no hold has begun, even if an earlier removal
                // had got further.
                if (button(label, b.enabled)) app.main_view.remove = RemoveFilesAction{playtest.slug, playtest.name, false, {}};
                break;
        }
    }
}

void draw_card(App& app, const PlaytestSummary& playtest, const Fonts& fonts) {
    // A card that did not begin is not ended either.
    if (!begin_card(kCardMargin)) return;
    // Taken before anything is drawn in the card, while the cursor is still at its left edge and
    // the available width is the whole line.
    const float right_edge = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    draw_card_header(app, playtest, fonts, right_edge);
    draw_files_section(app, playtest, fonts);
    end_card();
}

// The removal's confirmation; its command is sent once the hold is done.
void confirm_removal(App& app, const Fonts& fonts) {
    if (!app.main_view.remove) return;
    RemoveFilesAction& action = *app.main_view.remove;
    const auto body = [&] { checkbox(kAlsoRemoveSavesLabel, &action.with_saves); };
    switch (draw_hold_dialog("###remove_files", remove_files_texts(action.name), action.hold_started,
                             app.main_view.now(), fonts, body)) {
        // Returning keeps the action, and with it the ticked box and the start of the hold, for
        // the next frame. The other two outcomes close the dialog.
        case HoldOutcome::Waiting: return;
        case HoldOutcome::Cancelled: break;
        case HoldOutcome::Confirmed: queue_command(app, command::RemoveFiles{action.slug, action.with_saves}); break;
    }
    // Comes after the command is queued, because action refers into the value that is cleared
    // here.
    app.main_view.remove.reset();
}

// The request is cleared even when no game runs any more. Otherwise it would wait and stop the
// next game as soon as that started.
void force_stop_if_requested(App& app) {
    const bool requested = std::exchange(app.main_view.force_stop_requested, false);
    if (requested && app.running) end_game(app, GameEndReason::ForceStopped);
}

void draw_playtest_list(App& app, const Fonts& fonts) {
    if (app.playtests.empty()) {
        space(30.0f);
        const char* none = "No playtests are available right now.";
        ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(none).x) * 0.5f));
        text_dimmed(none);
        return;
    }
    // Events applied later in this frame may replace the list; draw from a copy.
    const std::vector<PlaytestSummary> playtests = app.playtests;
    if (ImGui::BeginChild("playtests", ImVec2(0.0f, 0.0f))) {
        for (const PlaytestSummary& playtest : playtests) {
            // Each card repeats labels such as "Sync"; the slug in the ID keeps ImGui from taking
            // them for the same button.
            ImGui::PushID(playtest.slug.c_str());
            space(4.0f);
            draw_card(app, playtest, fonts);
            ImGui::PopID();
        }
    }
    // ImGui wants EndChild after each BeginChild, even one that returned false, so it stands
    // outside the condition.
    ImGui::EndChild();
    // Both steps run outside the child window and the cards' IDs, so the removal dialog's ID does
    // not depend on which card asked for it.
    force_stop_if_requested(app);
    confirm_removal(app, fonts);
}

}  // namespace

// The tab row comes before the choice of body, so a click on a tab shows its content in the same
// frame. The Admin tab is checked against is_admin again here: a player who loses that right while
// on it gets the playtest list.
void draw_main_view(App& app, const Fonts& fonts) {
    draw_player_options(app);
    separator();
    draw_tab_row(app);
    separator();
    if (app.main_view.tab == MainTab::Console) {
        draw_console(app, fonts);
    } else if (app.main_view.tab == MainTab::Admin && app.is_admin) {
        AdminFrame frame{app.admin_area, app.hello_discord_id, app.queued_commands};
        draw_admin_area(frame, fonts);
    } else {
        draw_playtest_list(app, fonts);
    }
}

}  // namespace brenmoor
