/*
 * Draws the whole editor each frame and turns its clicks into changes and commands. Text fields,
 * role ticks and the page choice are written straight into the PlaytestEditor, while actions that
 * reorder sources, open a dialog, talk to the server or close the editor are collected in
 * EditorRequests. draw_playtest_editor carries those out once the pages are drawn, so the source
 * list does not change under the loop that shows it. Sources are addressed by their position in
 * the whole draft list, although the page shows them in one table per kind.
 */
#include "screens/admin/playtest_editor.hpp"

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/enums.hpp"
#include "lib/playtest_helpers.hpp"
#include "screens/admin/admin_area_state.hpp"
#include "screens/fonts.hpp"
#include "screens/admin/admin_events.hpp"
#include "screens/admin/playtest_editor_rules.hpp"
#include "screens/admin/source_editor.hpp"
#include "screens/admin/source_editor_rules.hpp"
#include "screens/widgets.hpp"

namespace brenmoor {

namespace {

constexpr float kCommandLineWidth = 400.0f;
constexpr float kDiscardDialogMinWidth = 380.0f;
constexpr const char* kDiscardDialog = "Unsaved changes###discard_changes";

// What the frame's controls asked for, acted on after drawing.
struct EditorRequests {
    std::optional<SourceEditor> open_source;  // the source dialog to open
    SourceEditorRequests lists;               // releases and assets to fetch
    bool save = false;
    bool close = false;
    std::optional<std::size_t> move_up;    // a source position
    std::optional<std::size_t> move_down;
    std::optional<std::size_t> remove;
};

void draw_header(PlaytestEditor& editor, bool dirty, const Fonts& fonts, EditorRequests& requests) {
    if (button("\u2190 Back")) {
        // A dirty copy is not closed here: the flag makes draw_discard_dialog ask first, from this
        // same frame on.
        if (dirty) {
            editor.confirm_discard = true;
        } else {
            requests.close = true;
        }
    }
    ImGui::SameLine();
    // The slug is missing until a first save is confirmed, so the heading changes from "Create" to
    // "Edit" while the editor stays open.
    text_in_font(fonts.heading, editor.slug ? "Edit Playtest" : "Create Playtest");
    if (dirty) {
        ImGui::SameLine();
        text("\u2022 unsaved changes");
    }
}

void draw_tab_row(PlaytestEditor& editor, EditorRequests& requests) {
    // The tab is cast to an index and the picked index is looked up here, so this array, the
    // labels and the EditorTab enumerators must keep the same order.
    constexpr EditorTab kTabs[] = {EditorTab::Configuration, EditorTab::Sources};
    static const std::vector<std::string> labels = {"Configuration###editor-configuration", "Sources###editor-sources"};
    if (const auto picked = tab_row(labels, static_cast<std::size_t>(editor.tab))) editor.tab = kTabs[*picked];
    ImGui::SameLine();
    static const std::string save = ui_text("\U0001F4BE Save");
    if (button(save)) requests.save = true;
    hover_text("Saves and rebuilds the playtest in the background");
}

void labelled_line(const char* label, const char* id, std::string& value, std::string_view hint, float width) {
    text(label);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(width);
    input_text_with_hint(id, hint, value);
}

void multiline(const char* id, std::string& value, std::string_view hint, int rows) {
    // The frame padding is added above and below the text, so the given number of rows fits in
    // full: 4 rows at a line height of 16 with a padding of 3 make 70 pixels.
    const float height = ImGui::GetTextLineHeight() * static_cast<float>(rows) + ImGui::GetStyle().FramePadding.y * 2.0f;
    input_text_multiline(id, hint, value, ImVec2(-1.0f, height));
}

void draw_configuration_page(PlaytestEditor& editor, const Fonts& fonts) {
    labelled_line("Name:", "##name", editor.draft.name, "", -1.0f);
    space(8.0f);
    text_in_font(fonts.strong, "Visible to roles");
    // Looking up a role that is not in the map yet adds it unticked, which gives the checkbox a
    // flag to point at. An unticked entry means the same as a missing one.
    for (const std::string_view role : kRoles) checkbox(role, &editor.roles[std::string(role)]);
    space(8.0f);
    text_in_font(fonts.strong, "init.txt");
    multiline("##init", editor.draft.init, "", 4);
    text_in_font(fonts.strong, "init.txt (Administrator version)");
    // The hint states what a blank field means; the draft itself stays blank and nothing is copied
    // into it.
    multiline("##init_admin", editor.draft.init_admin, "(blank: same as the regular init.txt)", 4);
    text_in_font(fonts.strong, "init.txt (Developer version)");
    multiline("##init_developer", editor.draft.init_developer, "(blank: same as the regular init.txt)", 4);
    space(8.0f);
    text("Command lines are relative to the playtest folder, which is also the working directory.");
    labelled_line("Command line:", "##command_line", editor.draft.command_line, "tolvar_release.exe -window", kCommandLineWidth);
    labelled_line("Admin command line:", "##admin_command_line", editor.draft.admin_command_line,
                  "(blank: same as the regular command line)", kCommandLineWidth);
    labelled_line("Developer command line:", "##developer_command_line", editor.draft.developer_command_line,
                  "(blank: same as the regular command line)", kCommandLineWidth);
    space(8.0f);
    text_in_font(fonts.strong, "Keep between syncs");
    multiline("##preserve", editor.draft.preserve, "saves/*\nsettings.ini\n*.log", 3);
    hover_text("Paths inside the playtest folder that a sync never deletes, one per line (or ';'-separated), with * "
               "wildcards. A folder keeps everything under it; a bare name matches at any depth. Files listed here "
               "that are also part of the playtest are downloaded once and then left as they are.");
}

std::string source_place(const SourceConfig& source) {
    if (const auto* local = std::get_if<LocalSource>(&source)) return local->path;
    // Everything that is not a LocalSource is taken to be a GitHub release; std::get throws if the
    // variant holds another alternative, so a new kind needs its own branch here.
    const auto& github = std::get<GithubReleaseSource>(source);
    return github.release_tag + " / " + github.asset_name;
}

std::optional<std::string> extraction_line(const SourceConfig& source) {
    const auto* github = std::get_if<GithubReleaseSource>(&source);
    // Only a GitHub source that is unpacked gets this second line. With root "bin" and two
    // patterns it reads "extracted, root: bin, 2 filter pattern(s)"; a blank root or an empty
    // filter leaves its part out.
    if (github == nullptr || !github->extract) return std::nullopt;
    std::string line = "extracted";
    if (!trim_white_space(github->root).empty()) line += ", root: " + github->root;
    if (const std::size_t n = pattern_count(github->filter); n > 0) line += ", " + std::to_string(n) + " filter pattern(s)";
    return line;
}

std::string_view access_text(const SourceConfig& source) {
    // Tested first, so a source with both restrictions is shown as "Developers only".
    if (source_developers_only(source)) return "Developers only";
    if (source_wait_for_open(source)) return "Waits for open";
    return "Everyone";
}

std::string mount_text(const SourceConfig& source) {
    // An empty mount stands for the top of the playtest; "data" is shown as "data/".
    const std::string& mount = source_mount(source);
    return mount.empty() ? "(playtest root)" : mount + "/";
}

// The rows of one kind: their positions in the whole list.
std::vector<std::size_t> rows_of_kind(const std::vector<SourceConfig>& sources, std::size_t kind) {
    std::vector<std::size_t> rows;
    // Walks the list front to back, so the positions come out ascending and the rows keep the
    // priority order.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].index() == kind) rows.push_back(i);
    }
    return rows;
}

void draw_source_table(const PlaytestEditor& editor, std::size_t kind, const Fonts& fonts, EditorRequests& requests) {
    // The kind is the variant's index in SourceConfig: 0 for Local, 1 for GitHub.
    const bool local = kind == 0;
    const std::vector<std::size_t> rows = rows_of_kind(editor.draft.sources, kind);
    if (rows.empty()) {
        text_dimmed(local ? "No Local sources yet." : "No GitHub sources yet.");
        return;
    }
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
    // EndTable may be called only when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable(local ? "source-rows-Local" : "source-rows-GitHub", 5, flags)) return;
    ImGui::TableSetupColumn("#");
    ImGui::TableSetupColumn(local ? "Folder on the server" : "Release / asset", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Mount at");
    ImGui::TableSetupColumn("Access");
    ImGui::TableSetupColumn("");
    ImGui::TableNextRow();
    // The header row is drawn by hand to get the strong font; the labels given to TableSetupColumn
    // are not displayed by themselves. Both lists must name the same five columns in the same
    // order.
    for (const char* header : {"#", local ? "Folder on the server" : "Release / asset", "Mount at", "Access", ""}) {
        ImGui::TableNextColumn();
        text_in_font(fonts.strong, header);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::size_t position = rows[r];
        const SourceConfig& source = editor.draft.sources[position];
        // Each row repeats the same button labels, so the position is pushed to keep their ImGui
        // IDs apart.
        ImGui::PushID(static_cast<int>(position));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // Numbered from 1 across both kinds, since priority is shared: with Local, GitHub, Local
        // in the list, the Local table shows #1 and #3.
        text("#" + std::to_string(position + 1));
        ImGui::TableNextColumn();
        text(source_place(source));
        if (const auto line = extraction_line(source)) text_dimmed(*line);
        ImGui::TableNextColumn();
        text(mount_text(source));
        ImGui::TableNextColumn();
        text(access_text(source));
        ImGui::TableNextColumn();
        if (button("\u270F Edit")) requests.open_source = open_source_edit(position, source);
        ImGui::SameLine();
        // Enabled by the row within this kind, while the request carries the position in the whole
        // list. The first row has no neighbour of its kind above it.
        if (button("\u2B06", r > 0)) requests.move_up = position;
        // Moving up lowers the priority, because the source with the higher number wins a shared
        // path.
        hover_text("Lower priority");
        ImGui::SameLine();
        if (button("\u2B07", r + 1 < rows.size())) requests.move_down = position;
        hover_text("Higher priority");
        ImGui::SameLine();
        if (remove_button()) requests.remove = position;
        ImGui::PopID();
    }
    ImGui::EndTable();
}

std::size_t count_of_kind(const std::vector<SourceConfig>& sources, std::size_t kind) {
    return rows_of_kind(sources, kind).size();
}

// The collapsible section of one kind of source: its table and its add button.
void draw_source_section(PlaytestEditor& editor, SourceKind kind, const Fonts& fonts, EditorRequests& requests) {
    const bool local = kind == SourceKind::Local;
    const std::size_t index = local ? 0 : 1;  // the kind's position in SourceConfig
    // The count changes the visible title, but the ID comes from the part after "###". Going from
    // "(2)" to "(3)" therefore does not reset whether the section is folded.
    const std::string title = std::string(local ? "Local Sources (" : "GitHub Sources (") +
                              std::to_string(count_of_kind(editor.draft.sources, index)) +
                              (local ? ")###sources-local" : ")###sources-github");
    if (!collapsing_header(title, ImGuiTreeNodeFlags_DefaultOpen)) return;
    text(local ? "Folders on the server machine, copied into the playtest."
               : "Release assets, downloaded by the server and optionally extracted.");
    space(4.0f);
    draw_source_table(editor, index, fonts, requests);
    space(4.0f);
    if (button(local ? "\u2795 Add Local Source" : "\u2795 Add GitHub Source")) requests.open_source = open_source_adder(kind);
}

void draw_sources_page(PlaytestEditor& editor, const Fonts& fonts, EditorRequests& requests) {
    text("Sources are combined in priority order: when two sources provide the same path, the one with the higher # "
         "wins.");
    space(6.0f);
    draw_source_section(editor, SourceKind::Local, fonts, requests);
    space(6.0f);
    draw_source_section(editor, SourceKind::GithubRelease, fonts, requests);
    space(6.0f);
    if (collapsing_header("Configuration###sources-configuration", ImGuiTreeNodeFlags_DefaultOpen)) {
        text_in_font(fonts.strong, "Never send these files");
        if (const std::size_t n = pattern_count(editor.draft.exclude); n > 0) {
            ImGui::SameLine();
            text_dimmed("(" + std::to_string(n) + " pattern(s))");
        }
        text_wrapped("Matching files are left out of the playtest whichever source has them. One pattern per line (or "
                     "';'-separated), * wildcards. A pattern without '/' matches the file name at any depth (*.pdb); "
                     "one with '/' matches the path inside the playtest (symbols/*).");
        multiline("##exclude", editor.draft.exclude, "*.pdb\n*.ilk\nsymbols/*", 4);
    }
}

// The dialog ignores Escape and clicks outside: only its buttons close it.
void draw_discard_dialog(PlaytestEditor& editor, EditorRequests& requests, const Fonts& fonts) {
    // The flag, not the popup, decides whether the dialog is drawn, so it stays set from "← Back"
    // until the user chooses to keep editing or the editor goes away.
    if (!editor.confirm_discard) return;
    if (!begin_dialog(kDiscardDialog, kDiscardDialogMinWidth, false)) return;
    text_in_font(fonts.heading, "Unsaved changes");
    space(4.0f);
    text("This playtest has changes that have not been saved. Going back now discards them.");
    space(12.0f);
    if (button("Keep editing")) {
        // Without this reset the dialog would be asked for again in the next frame.
        editor.confirm_discard = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    static const std::string save_and_close = ui_text("\U0001F4BE Save and close");
    if (button(save_and_close)) {
        // Both requests are set together; draw_playtest_editor queues the save before it closes
        // the editor, so the working copy is still there to be read.
        requests.save = true;
        requests.close = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (button("Discard changes")) {
        requests.close = true;
        ImGui::CloseCurrentPopup();
    }
    end_dialog();
}

void apply_source_moves(PlaytestEditor& editor, const EditorRequests& requests) {
    // At most one change is made per frame, since each of them can make the other positions stale.
    // A move trades places within the kind: in Local A, GitHub, Local B, moving position 2 up
    // gives Local B, GitHub, Local A.
    if (requests.move_up) {
        move_source_within_kind(editor.draft.sources, *requests.move_up, true);
    } else if (requests.move_down) {
        move_source_within_kind(editor.draft.sources, *requests.move_down, false);
    } else if (requests.remove && *requests.remove < editor.draft.sources.size()) {
        editor.draft.sources.erase(editor.draft.sources.begin() + static_cast<std::ptrdiff_t>(*requests.remove));
    }
}

// Opens the source dialog, replacing an open one, and asks for the lists it will offer: the
// releases when adding a GitHub source before any arrived, the assets of an edited source's
// release.
void open_source_dialog(const AdminFrame& frame, PlaytestEditor& editor, SourceEditor source, SourceEditorRequests& lists) {
    if (source.kind == SourceKind::GithubRelease) {
        // The release is read here, before the move at the end hands the source over to the
        // editor.
        if (source.release) {
            lists.fetch_assets = source.release->id;
        } else if (frame.admin.data.releases.empty()) {
            lists.fetch_releases = true;
        }
    }
    editor.source_editor = std::move(source);
}

}  // namespace

void draw_playtest_editor(AdminFrame& frame, const Fonts& fonts) {
    // An editor must be open in frame.admin. The reference is used down to the closing step, so
    // nothing before that may close or replace it.
    PlaytestEditor& editor = *frame.admin.editor;
    // Taken before the fields are drawn, so a change typed in this frame brings up the unsaved
    // mark in the next one.
    const bool dirty = has_unsaved_changes(editor);
    EditorRequests requests;
    draw_header(editor, dirty, fonts, requests);
    draw_tab_row(editor, requests);
    separator();
    if (ImGui::BeginChild("editor-page", ImVec2(0.0f, 0.0f))) {
        if (editor.tab == EditorTab::Configuration) {
            draw_configuration_page(editor, fonts);
        } else {
            draw_sources_page(editor, fonts, requests);
        }
    }
    // ImGui requires EndChild whatever BeginChild returned, so it stays outside the condition.
    ImGui::EndChild();
    // Runs after both tables are finished, because it may erase or reorder the entries they were
    // reading.
    apply_source_moves(editor, requests);
    // Comes before draw_source_editor so that a dialog requested in this frame is already in the
    // editor when that is called. Both calls add to the same list requests, which are queued
    // further down.
    if (requests.open_source) open_source_dialog(frame, editor, std::move(*requests.open_source), requests.lists);
    draw_source_editor(frame, editor, fonts, requests.lists);
    // Must precede the queueing below, as its buttons can still ask for a save or a close in this
    // frame.
    draw_discard_dialog(editor, requests, fonts);
    if (requests.lists.fetch_releases) queue_command(frame, command::FetchReleases{});
    if (requests.lists.fetch_assets) queue_command(frame, command::FetchAssets{*requests.lists.fetch_assets});
    // begin_save records what is being sent as pending. The editor's id goes along so that the
    // confirmation can be matched to this editor and ignored by a later one.
    if (requests.save) queue_command(frame, command::SavePlaytest{begin_save(editor), editor.id});
    if (requests.close) close_admin_editor(frame.admin);
}

}  // namespace brenmoor
