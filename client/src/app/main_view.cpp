// The main view of a logged-in player: the options row, the tab row, and below it the playtest
// list, the console or the administration area.
#include "app/main_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "app/app.hpp"
#include "app/fonts.hpp"
#include "app/player_options.hpp"
#include "app/widgets.hpp"
#include "lib/text.hpp"
#include "process/console.hpp"

namespace brenmoor {

namespace {

constexpr float CARD_MARGIN = 6.0f;
// Tallest a file table may get; a longer one scrolls within this height, so one open card can't
// push the others far down the list.
constexpr float FILE_TABLE_MAX_HEIGHT = 320.0f;

void same_line() {
    ImGui::SameLine();
}

// Rebuilds the tabs every frame, since the Console label carries the current line count and Admin
// exists only for administrators. A click changes app.tab at once, and draw_main_view reads it
// afterwards, so the new page appears in the same frame.
void draw_tab_row(App& app) {
    struct Tab {
        MainTab tab;
        std::string label;
    };
    std::vector<Tab> tabs{{MainTab::Playtest, "Playtest"},
                          {MainTab::Console, console_tab_label(console_line_count(app.console))}};
    if (app.is_admin) tabs.push_back({MainTab::Admin, "Admin"});
    bool first = true;
    for (const Tab& t : tabs) {
        if (!first) same_line();
        first = false;
        const std::string label = t.label + "##tab";
        // Measured without the "##tab" suffix, which ImGui hides when drawing but CalcTextSize
        // would count. The explicit width matters because a selectable of width 0 fills the rest
        // of the line.
        const ImVec2 size = ImGui::CalcTextSize(t.label.c_str());
        if (selectable(label, app.tab == t.tab, 0, ImVec2(size.x, 0.0f))) app.tab = t.tab;
    }
}

// Lays buttons out from `right` towards the left on the current line.
float button_width(std::string_view label) {
    const std::string_view shown = visible_label(label);
    // The label's end is passed because a string_view need not be NUL-terminated. Frame padding
    // counts on both sides: a 50 px text with a padding of 4 gives 58.
    return ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// Draws name, state and build label from the left, then the buttons from right_edge leftwards, so
// the first button in the list ends up rightmost. right_edge is a window-local x, as SetCursorPosX
// expects.
void draw_card_header(App& app, const PlaytestSummary& playtest, const Fonts& fonts, float right_edge) {
    text_in_font(fonts.strong, playtest.name);
    same_line();
    text_dimmed(state_label(playtest.state));
    if (const auto build = build_label(playtest.build)) {
        same_line();
        text_dimmed(*build);
    }

    // A view into app.running's own string, so app.running must stay in place until the buttons
    // are worked out.
    const std::optional<std::string_view> running_slug =
        app.running ? std::optional<std::string_view>(app.running->slug) : std::nullopt;
    const std::vector<CardButtonView> buttons = card_buttons(playtest, app.role, running_slug, app.busy);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float x = right_edge;
    for (const CardButtonView& b : buttons) {
        const std::string_view label = card_button_label(b.button);
        // With right_edge 800, spacing 8 and widths 60 and 100, the first button starts at 740 and
        // the second at 632.
        x -= button_width(label);
        same_line();
        ImGui::SetCursorPosX(x);
        x -= spacing;
        switch (b.button) {
            case CardButton::ForceStop:
                if (coloured_button(label, DANGER_BUTTON_RED, WHITE, b.enabled)) {
                    // Only notes the click. force_stop_if_requested acts once all cards are drawn,
                    // so every card of this frame sees the same running game.
                    app.main_view.force_stop_requested = true;
                }
                break;
            case CardButton::StartPlaytest:
                if (button(label, b.enabled)) send_command(app, command::Start{playtest.slug});
                break;
            case CardButton::Sync:
                if (button(label, b.enabled)) send_command(app, command::Sync{playtest.slug});
                break;
        }
    }
}

void text_in_tone(Tone tone, std::string_view s) {
    switch (tone) {
        case Tone::Plain: text(s); break;
        case Tone::Dimmed: text_dimmed(s); break;
        case Tone::Amber: text_coloured(DOWNLOADING_AMBER, s); break;
        case Tone::Green: text_coloured(RUNNING_GREEN, s); break;
    }
}

// Fills one row in the column order set up by draw_file_table: path, size, then state. with_state
// must match the value the table was opened with, or cells and columns disagree.
void draw_file_entry(const FileTableEntry& entry, const Fonts& fonts, bool with_state) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const std::string size = size_text(entry.size);
    if (entry.folder) {
        text_in_font(fonts.strong, entry.path);
        ImGui::TableNextColumn();
        text_in_font(fonts.strong, size);
        // Enters the state column and leaves it blank, as folders show no state of their own.
        if (with_state) ImGui::TableNextColumn();
        return;
    }
    if (!with_state) {
        text(entry.path);
        ImGui::TableNextColumn();
        text(size);
        return;
    }
    const FileStateLook look = file_state_look(entry.state);
    text_in_tone(look.path, entry.path);
    ImGui::TableNextColumn();
    text(size);
    ImGui::TableNextColumn();
    text_in_tone(look.state, look.state_text);
}

}  // namespace

// Rebuilds the entries only when the rows differ from the cache's copy, comparing them by value.
// The second condition covers rows that match while no entries have been built. The returned
// reference points into the cache and lasts until the next rebuild or until the cache is erased.
const std::vector<FileTableEntry>& cached_file_table(FileTableCache& cache, const std::vector<FileRow>& rows) {
    if (cache.rows != rows || (cache.entries.empty() && !rows.empty())) {
        cache.rows = rows;
        cache.entries = file_table_entries(cache.rows);
    }
    return cache.entries;
}

void draw_file_table(std::string_view table_id, const std::vector<FileTableEntry>& entries, const Fonts& fonts,
                     bool with_state) {
    const int columns = with_state ? 3 : 2;
    const float row_height = ImGui::GetTextLineHeightWithSpacing();
    // With a row height of 17 and a cell padding of 2, 10 entries give 170 + 4 + 2 = 176, while
    // 100 entries would give 1706 and are capped at 320.
    const float height =
        std::min(FILE_TABLE_MAX_HEIGHT, row_height * static_cast<float>(entries.size()) + ImGui::GetStyle().CellPadding.y * 2.0f + 2.0f);
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollY |
                                  ImGuiTableFlags_SizingStretchProp;
    const std::string id(table_id);
    // EndTable may be called only after BeginTable has returned true, hence the early return.
    if (!ImGui::BeginTable(id.c_str(), columns, flags, ImVec2(0.0f, height))) return;
    ImGui::TableSetupColumn("path", ImGuiTableColumnFlags_WidthStretch);
    // Width comes from a sample text, not from the content: the clipper submits only visible rows,
    // so a fitted column could change width while scrolling.
    ImGui::TableSetupColumn("size", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("0000.0 MiB").x);
    if (with_state) ImGui::TableSetupColumn("state", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("downloading\u2026").x);
    // Submits just the rows in view, which keeps long lists cheap to draw. It assumes equal row
    // heights, so an entry must stay on one line.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(entries.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            draw_file_entry(entries[static_cast<std::size_t>(i)], fonts, with_state);
        }
    }
    ImGui::EndTable();
}

namespace {

void draw_files_section(App& app, const PlaytestSummary& playtest, const Fonts& fonts) {
    const auto found = app.file_lists.find(playtest.slug);
    const std::vector<FileRow>* list = found == app.file_lists.end() ? nullptr : &found->second;
    // ImGui takes the ID from "###" onwards, so the visible label can change when the list arrives
    // without the section losing its open state.
    const std::string header = files_header_label(list) + "###files-" + playtest.slug;
    if (!collapsing_header(header)) {
        // A closed section gives up its sorted table; opening it again builds a new one from the
        // file list.
        app.main_view.file_tables.erase(playtest.slug);
        return;
    }
    const FilesSectionPlan plan = plan_files_section(list, app.requested_file_lists.contains(playtest.slug));
    if (plan.fetch) {
        // Remembered across frames, so the next call of plan_files_section knows that this list
        // has already been asked for.
        app.requested_file_lists.insert(playtest.slug);
        send_command(app, command::FetchFiles{playtest.slug});
    }
    switch (plan.body) {
        case FilesBody::Loading: text_dimmed("Loading\u2026"); break;
        case FilesBody::NoFiles: text_dimmed("No files."); break;
        case FilesBody::Table: {
            auto cache = app.main_view.file_tables.find(playtest.slug);
            if (cache == app.main_view.file_tables.end()) {
                cache = app.main_view.file_tables.emplace(playtest.slug, FileTableCache{}).first;
            }
            // Dereferences list, so plan_files_section must choose Table only when a list is
            // present.
            draw_file_table("files-table-" + playtest.slug, cached_file_table(cache->second, *list), fonts, true);
            break;
        }
    }
}

void draw_card(App& app, const PlaytestSummary& playtest, const Fonts& fonts) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(CARD_MARGIN, CARD_MARGIN));
    const bool open = ImGui::BeginTable("card", 1, ImGuiTableFlags_BordersOuter | ImGuiTableFlags_NoSavedSettings);
    // Popped before the early return, so the style stack stays balanced, and before the content,
    // so the nested file table keeps the normal cell padding.
    ImGui::PopStyleVar();
    if (!open) return;
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // Must be taken inside the cell, before anything is drawn there: a cursor at 14 with 600
    // available gives 614.
    const float right_edge = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    draw_card_header(app, playtest, fonts, right_edge);
    draw_files_section(app, playtest, fonts);
    ImGui::EndTable();
}

void force_stop_if_requested(App& app) {
    // Clears the flag even when no game is running any more, so an old click can't stop a game
    // started later.
    const bool requested = std::exchange(app.main_view.force_stop_requested, false);
    if (!requested || !app.running) return;
    terminate_game(app.running->process);
    // Copied before the reset below destroys the strings, because both messages still need them.
    const std::string name = app.running->name;
    const std::string program = app.running->program;
    app.running.reset();
    app.status_text = name + ": " + program + " was force-stopped.";
    append_console(app.console, "==== " + program + " force-stopped ====\n");
}

void draw_playtest_list(App& app, const Fonts& fonts) {
    if (app.playtests.empty()) {
        space(30.0f);
        const char* none = "No playtests are available right now.";
        // Centres the text: 1000 available and a 300 px text give 350. The lower bound of 0
        // applies when the text is wider than the space.
        ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(none).x) * 0.5f));
        text_dimmed(none);
        return;
    }
    // Events applied later in this frame may replace the list; draw from a copy.
    const std::vector<PlaytestSummary> playtests = app.playtests;
    if (ImGui::BeginChild("playtests", ImVec2(0.0f, 0.0f))) {
        for (const PlaytestSummary& playtest : playtests) {
            // Every card's table is called "card"; the slug on the ID stack keeps their widgets
            // apart.
            ImGui::PushID(playtest.slug.c_str());
            space(4.0f);
            draw_card(app, playtest, fonts);
            ImGui::PopID();
        }
    }
    ImGui::EndChild();
    force_stop_if_requested(app);
}

void draw_console_header(App& app) {
    if (app.running) {
        text_coloured(RUNNING_GREEN, "Running: " + app.running->name);
    } else {
        text_dimmed("No playtest running; the output of the last one stays here.");
    }
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    same_line();
    // Leaves room for both buttons: with right 800, widths 70 and 50 and spacing 8, "Copy all"
    // starts at 672 and "Clear" at 750.
    ImGui::SetCursorPosX(right - button_width("Clear") - spacing - button_width("Copy all"));
    if (button("Copy all")) ImGui::SetClipboardText(console_text(app.console).c_str());
    same_line();
    ImGui::SetCursorPosX(right - button_width("Clear"));
    if (button("Clear")) clear_console(app.console);
}

void draw_console(App& app, const Fonts& fonts) {
    draw_console_header(app);
    separator();
    if (ImGui::BeginChild("console", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar)) {
        // Read before this frame's rows are submitted, so the maximum still belongs to the
        // previous content. A view that was at the end follows new output, while one scrolled up
        // stays where it is.
        const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
        ImGui::PushFont(fonts.monospace);
        const std::size_t complete = console_line_count(app.console);
        // An unfinished last line gets a row of its own: three complete lines plus pending text
        // make four rows, and row 3 shows the pending text.
        const std::size_t rows = complete + (app.console.pending.empty() ? 0 : 1);
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(rows), ImGui::GetTextLineHeightWithSpacing());
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const auto row = static_cast<std::size_t>(i);
                text(row < complete ? std::string_view(console_line(app.console, row)) : app.console.pending);
            }
        }
        ImGui::PopFont();
        // The clipper has left the cursor below the last row, so this scrolls to the end of the
        // output.
        if (at_bottom) ImGui::SetScrollHereY(1.0f);
    }
    // EndChild is due whatever BeginChild returned, unlike EndTable.
    ImGui::EndChild();
}

void draw_admin_area() {
    // The administration pages arrive with their own screens; the tab keeps its place.
    text_dimmed("Administration");
}

}  // namespace

// The tab row comes before the choice of page, so a click takes effect immediately. If the Admin
// tab is selected without is_admin, the playtest list is drawn instead.
void draw_main_view(App& app, const Fonts& fonts) {
    draw_player_options(app);
    separator();
    draw_tab_row(app);
    separator();
    if (app.tab == MainTab::Console) {
        draw_console(app, fonts);
    } else if (app.tab == MainTab::Admin && app.is_admin) {
        draw_admin_area();
    } else {
        draw_playtest_list(app, fonts);
    }
}

}  // namespace brenmoor
