// The administration area and its "Playtests" page of cards.
#include "screens/admin/admin_area.hpp"

#include <imgui.h>

#include <string_view>
#include <utility>

#include "lib/text.hpp"
#include "screens/admin/admin_events.hpp"
#include "screens/admin/admin_playtests_rules.hpp"
#include "screens/admin/discord_page.hpp"
#include "screens/file_table.hpp"
#include "screens/admin/admin_area_state.hpp"
#include "screens/fonts.hpp"
#include "screens/admin/playtest_editor.hpp"
#include "screens/admin/users_page.hpp"
#include "screens/widgets.hpp"

namespace brenmoor {

namespace {

// Draws the administration area once per frame from AdminFrame and turns clicks into either
// changed area state or commands on the frame's queue. While an editor is open it takes the whole
// area; otherwise the sub-tabs choose a page. On the playtests page, a playtest and its prepared
// card are paired by index, so the two lists must keep the same order. A state picked on a card
// travels back through a shared optional and is queued after the list is drawn.
constexpr float kCardMargin = 6.0f;
constexpr float kStateSelectorWidth = 110.0f;

void draw_sub_tabs(AdminAreaState& admin) {
    // The order must match both the labels below and the AdminTab enumerators: the current tab is
    // cast to an index into the labels, and the picked index is looked up here.
    constexpr AdminTab kTabs[] = {AdminTab::Playtests, AdminTab::Users, AdminTab::Discord};
    static const std::vector<std::string> labels = {"Playtests###admin-playtests", "Users###admin-users",
                                                    "Discord###admin-discord"};
    if (const auto picked = tab_row(labels, static_cast<std::size_t>(admin.tab))) admin.tab = kTabs[*picked];
}

void draw_build_status(BuildStatus build) {
    const std::string_view status = build_status_text(build);
    switch (build) {
        case BuildStatus::Building:
            spinner("build");
            ImGui::SameLine();
            text(status);
            break;
        case BuildStatus::Ready: text(status); break;
        case BuildStatus::Failed: text_coloured(kErrorRed, status); break;
    }
}

// The selector's entries, made once: every card of every frame offers the same three.
const std::vector<std::string>& state_items() {
    // The entries follow the order of kSelectableStates, so an index returned by the selector is
    // valid for both.
    static const std::vector<std::string> items = [] {
        std::vector<std::string> labels;
        for (const PlaytestState state : kSelectableStates) labels.emplace_back(display_label(state));
        return labels;
    }();
    return items;
}

void draw_card_header(AdminFrame& frame, const PlaytestDetail& playtest, const AdminCard& card, const Fonts& fonts,
                      std::optional<StateChange>& state_change) {
    text_in_font(fonts.strong, card.name);
    ImGui::SameLine();
    // The selector shows the state from the server's list, not the last pick, so after a pick it
    // keeps the old value until a new list arrives.
    const std::string shown(display_label(playtest.state));
    if (const auto picked = combo("##state-" + playtest.slug, shown, state_items(), kStateSelectorWidth)) {
        // Records the pick for the page to queue later; no command is queued here.
        pick_state(state_change, playtest.slug, playtest.state, kSelectableStates[*picked]);
    }
    ImGui::SameLine();
    draw_build_status(playtest.build);

    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Measured at the start of a fresh line, where position plus available width gives the row's
    // right edge. With an edge at 608, "Edit" 40 wide, "Rebuild" 60 and spacing 8, "Rebuild"
    // starts at 500 and "Edit" at 568.
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    // Laid out from the right: "Edit" at the end of the row, "Rebuild" to its left.
    ImGui::SameLine();
    ImGui::SetCursorPosX(right - button_width("Edit") - spacing - button_width("Rebuild"));
    if (button("Rebuild", rebuild_enabled(playtest.build))) queue_command(frame, command::Rebuild{playtest.slug});
    hover_text_even_disabled("Fetch the sources and build the files again");
    ImGui::SameLine();
    ImGui::SetCursorPosX(right - button_width("Edit"));
    if (button("Edit")) {
        open_playtest_editor(frame.admin, &playtest);
        queue_command(frame, command::FetchReleases{});
    }
}

void draw_progress_block(const ProgressBlockView& block) {
    text_dimmed(block.message);
    for (const ProgressRowView& row : block.rows) {
        text(row.label);
        ImGui::SameLine();
        text_dimmed(row.stage);
        switch (row.detail) {
            case ProgressRowView::Detail::None: break;
            case ProgressRowView::Detail::Files:
            case ProgressRowView::Detail::Bytes:
                ImGui::SameLine();
                text(row.text);
                break;
            case ProgressRowView::Detail::Bar:
                ImGui::SameLine();
                // By Dear ImGui's convention a negative width reaches towards the right edge and a
                // zero height means the default.
                progress_bar(row.fraction, ImVec2(-1.0f, 0.0f), row.text);
                break;
        }
    }
}

void draw_card_files(AdminFrame& frame, const std::string& slug, const std::vector<FileRow>& files, const Fonts& fonts) {
    // The part after ### is the widget's ID. It holds the slug but not the counts, so the section
    // stays open when its label changes from "0 Files, 0 B" to "2 Files, 3.0 MiB".
    const std::string title = files_header_label(&files) + "###admin-files-" + slug;
    if (!collapsing_header(title)) {
        // A closed section gives up its cached table, so reopening it starts from a new one.
        frame.admin.playtests_page.tables.erase(slug);
        return;
    }
    draw_cached_file_table(frame.admin.playtests_page.tables, slug, "admin-files-table-" + slug, files, fonts, false);
}

void draw_card(AdminFrame& frame, const PlaytestDetail& playtest, const AdminCard& card, const Fonts& fonts,
               std::optional<StateChange>& state_change) {
    // end_card belongs to a begin_card that returned true, so this early return must not call it.
    if (!begin_card(kCardMargin)) return;
    draw_card_header(frame, playtest, card, fonts, state_change);
    if (card.error) text_wrapped_coloured(kErrorRed, *card.error);
    if (const auto progress = frame.admin.data.progress.find(playtest.slug); progress != frame.admin.data.progress.end()) {
        // progress_block also sees the build status and may return nothing, so a stored progress
        // entry does not by itself put a block on the card.
        if (const auto block = progress_block(playtest.build, progress->second)) draw_progress_block(*block);
    }
    // A playtest without a file list gets no section, while an empty list still gets one.
    if (card.files) draw_card_files(frame, playtest.slug, *card.files, fonts);
    end_card();
}

void draw_playtests_page(AdminFrame& frame, const Fonts& fonts) {
    if (button("\u2795 New Playtest")) {
        // The null pointer opens the editor for a playtest that does not exist yet.
        open_playtest_editor(frame.admin, nullptr);
        queue_command(frame, command::FetchReleases{});
    }
    ImGui::SameLine();
    text("Saving a playtest rebuilds it; changing its state stops running games.");
    separator();
    // One slot serves the whole page, so a frame queues at most one state change.
    std::optional<StateChange> state_change;
    if (ImGui::BeginChild("admin-playtests", ImVec2(0.0f, 0.0f))) {
        // A click on "Edit" opens the editor but leaves the list as it is: the cards stay valid.
        const std::size_t count = std::min(frame.admin.data.playtests.size(), frame.admin.playtests_page.cards.size());
        // The count is the smaller of the two list sizes, so a list longer than the other is never
        // read past its end.
        for (std::size_t i = 0; i < count; ++i) {
            const PlaytestDetail& playtest = frame.admin.data.playtests[i];
            // The cards repeat labels such as "Edit" and "Rebuild"; the slug on the ID stack keeps
            // their widgets apart.
            ImGui::PushID(playtest.slug.c_str());
            space(4.0f);
            draw_card(frame, playtest, frame.admin.playtests_page.cards[i], fonts, state_change);
            ImGui::PopID();
        }
    }
    // Dear ImGui requires EndChild even when BeginChild returned false, so it stays outside the
    // condition.
    ImGui::EndChild();
    if (state_change) queue_command(frame, command::SetState{state_change->slug, state_change->state});
}

}  // namespace

void draw_admin_area(AdminFrame& frame, const Fonts& fonts) {
    // If the editor closes while it is being drawn, the tabs come back on the next frame, because
    // this one returns here.
    if (frame.admin.editor) {
        draw_playtest_editor(frame, fonts);
        return;
    }
    draw_sub_tabs(frame.admin);
    separator();
    switch (frame.admin.tab) {
        case AdminTab::Playtests: draw_playtests_page(frame, fonts); break;
        case AdminTab::Users: draw_users_page(frame, fonts); break;
        case AdminTab::Discord: draw_discord_page(frame, fonts); break;
    }
}

}  // namespace brenmoor
