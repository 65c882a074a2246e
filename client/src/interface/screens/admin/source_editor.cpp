// The source dialog of the playtest editor.
#include "screens/admin/source_editor.hpp"
#include "screens/admin/source_editor_rules.hpp"

#include <imgui.h>

#include <string>
#include <vector>

#include "screens/admin/admin_area_state.hpp"
#include "screens/fonts.hpp"
#include "screens/admin/playtest_editor_rules.hpp"
#include "screens/widgets.hpp"

namespace brenmoor {

namespace {

// Nothing stands before ###, so the popup has no title text, and the heading is drawn inside.
// Adding and editing share this one ID.
constexpr const char* kDialog = "###source_editor";
constexpr float kDialogWidth = 560.0f;
constexpr float kComboWidth = 340.0f;
constexpr float kFieldWidth = 380.0f;

// Starts a row, fills the label cell and moves on to the second cell, so the caller draws its
// control straight after. The alignment call has to come before the text to bring it level with a
// framed control.
void grid_label(const char* label) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    text(label);
    ImGui::TableNextColumn();
}

void field(const char* id, std::string& value, const char* hint) {
    ImGui::SetNextItemWidth(kFieldWidth);
    input_text_with_hint(id, hint, value);
}

void draw_release_row(const AdminData& data, SourceEditor& source, SourceEditorRequests& requests) {
    grid_label("Release");
    const std::string preview = source.release ? ui_text(release_label(*source.release)) : "Choose a release\u2026";
    // Null while no releases are there, with the loading text given for that case.
    const std::vector<std::string>* items = data.releases.empty() ? nullptr : &data.release_labels;
    if (const auto picked = list_combo("##source_editor_release", preview, items, "Loading releases\u2026", kComboWidth)) {
        // The index picked among the labels is used on the releases, so the two lists must run in
        // the same order. An empty answer from choose_release leaves a fetch already requested
        // standing.
        if (const auto fetch = choose_release(source, data.releases[*picked])) requests.fetch_assets = fetch;
    }
    ImGui::SameLine();
    if (button("\u27F3")) requests.fetch_releases = true;
    hover_text("Reload the release list");
}

void draw_asset_row(const AdminData& data, SourceEditor& source) {
    grid_label("Asset");
    const std::string preview = source.asset ? ui_text(source.asset->name) : "Choose an asset\u2026";
    const std::vector<AssetInfo>* assets = nullptr;
    std::string_view placeholder;
    if (source.release) {
        // No entry means the assets have not arrived, while an empty entry means they have and
        // there are none. Only a filled list is offered for choosing.
        const auto found = data.assets.find(source.release->id);
        if (found == data.assets.end()) {
            placeholder = "Loading assets\u2026";
        } else if (found->second.empty()) {
            placeholder = "This release has no assets.";
        } else {
            assets = &found->second;
        }
    }
    // at() throws for a missing key, so a release with assets must have its labels stored too, in
    // the same order.
    const std::vector<std::string>* items = assets != nullptr ? &data.asset_labels.at(source.release->id) : nullptr;
    const auto picked =
        list_combo("##source_editor_asset", preview, items, placeholder, kComboWidth, source.release.has_value());
    // The asset is copied into the source, so the choice does not depend on the list staying in
    // place.
    if (picked && assets != nullptr) source.asset = (*assets)[*picked];
}

void draw_extract_rows(SourceEditor& source) {
    grid_label("Extract");
    const bool extractable = asset_extractable(source);
    // Disabling the box does not clear source.extract, so the return below has to test both: a
    // tick left from an earlier .zip must not show these rows for another asset.
    ImGui::BeginDisabled(!extractable);
    checkbox("Extract the archive", &source.extract);
    ImGui::EndDisabled();
    hover_text_even_disabled(extractable
                                 ? "Unpack this .zip or .7z into the mount point instead of including the archive file itself"
                                 : "Only .zip and .7z assets can be extracted");
    if (!extractable || !source.extract) return;
    grid_label("Archive root");
    field("##root", source.root, "(whole archive)");
    text_dimmed("Only this folder inside the archive, e.g. 'Tolvar' turns Tolvar/bin/x.dll into bin/x.dll.");
    grid_label("Only extract");
    const float height = ImGui::GetTextLineHeight() * 3.0f + ImGui::GetStyle().FramePadding.y * 2.0f;
    input_text_multiline("##filter", "(everything)\ntolvar_*.exe\nbin/*.dll", source.filter, ImVec2(kFieldWidth, height));
    text_dimmed("One pattern per line; blank extracts everything.");
}

// Rows shared by both kinds of source. The two boxes are independent, and with both ticked the
// source table reads "Developers only".
void draw_common_rows(SourceEditor& source) {
    grid_label("Mount at");
    field("##mount", source.mount, "(playtest root)");
    text_dimmed("Folder inside the playtest the files end up in.");
    grid_label("Access");
    checkbox("Developers Only", &source.developers_only);
    hover_text("Only developers and administrators receive these files");
    checkbox("Wait for Open", &source.wait_for_open);
    hover_text("Guests cannot download these files until the playtest is open; developers and administrators get "
               "them straight away");
}

}  // namespace

void draw_source_editor(AdminFrame& frame, PlaytestEditor& editor, const Fonts& fonts, SourceEditorRequests& requests) {
    if (!editor.source_editor) return;
    // The fields edit this separate copy, so cancelling needs no undo: the draft's sources are
    // handed over only when the changes are applied.
    SourceEditor& source = *editor.source_editor;
    if (!begin_dialog(kDialog, kDialogWidth, true)) return;

    const bool github = source.kind == SourceKind::GithubRelease;
    const std::string heading = std::string(source.editing ? "Edit" : "Add") + (github ? " GitHub" : " Local") + " Source";
    text_in_font(fonts.heading, heading);
    space(8.0f);
    if (ImGui::BeginTable("source_editor_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        if (github) {
            draw_release_row(frame.admin.data, source, requests);
            draw_asset_row(frame.admin.data, source);
            draw_extract_rows(source);
        } else {
            grid_label("Folder on the server");
            field("##path", source.path, "/srv/builds/tolvar");
            text_dimmed("Everything under this folder is included.");
        }
        draw_common_rows(source);
        ImGui::EndTable();
    }
    static const std::string apply_changes = ui_text("\U0001F4BE Apply changes");
    const DialogChoice choice = dialog_footer(source.error, source.editing ? apply_changes : std::string("\u2795 Add source"),
                                              "Changes take effect when the playtest is saved.");
    // apply_source_editor runs only when Apply was chosen. If it returns false the dialog stays
    // open, and the next frame's footer is given whatever source.error then holds.
    const bool close = choice == DialogChoice::Cancel ||
                       (choice == DialogChoice::Apply && apply_source_editor(source, editor.draft.sources));
    // ImGui closes the popup being drawn, so this must come before end_dialog.
    if (close) ImGui::CloseCurrentPopup();
    end_dialog();
    // Last, because `source` refers into this optional and is gone after the reset.
    if (close) editor.source_editor.reset();
}

}  // namespace brenmoor
