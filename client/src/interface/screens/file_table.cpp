// The file table: folders with their totals and files, only the rows in view laid out.
#include "screens/file_table.hpp"

#include <imgui.h>

#include <algorithm>

#include "lib/text.hpp"
#include "screens/fonts.hpp"
#include "screens/widgets.hpp"

namespace brenmoor {

namespace {

constexpr float kFileTableMaxHeight = 320.0f;

void text_in_tone(Tone tone, std::string_view s) {
    switch (tone) {
        case Tone::Plain: text(s); break;
        case Tone::Dimmed: text_dimmed(s); break;
        case Tone::Amber: text_coloured(kDownloadingAmber, s); break;
        case Tone::Green: text_coloured(kRunningGreen, s); break;
    }
}

// Fills one row cell by cell. The cells follow the column order set up in draw_file_table: path,
// size and, with `with_state`, state.
void draw_file_entry(const FileTableEntry& entry, const Fonts& fonts, bool with_state) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const std::string size = size_text(entry.size);
    if (entry.folder) {
        text_in_font(fonts.strong, entry.path);
        ImGui::TableNextColumn();
        text_in_font(fonts.strong, size);
        // Folders have no state of their own; the cell is entered and left empty.
        if (with_state) ImGui::TableNextColumn();
        return;
    }
    if (!with_state) {
        text(entry.path);
        ImGui::TableNextColumn();
        text(size);
        return;
    }
    // One look decides both tones, so the path and the state text of a file are coloured from the
    // same state.
    const FileStateLook look = file_state_look(entry.state);
    text_in_tone(look.path, entry.path);
    ImGui::TableNextColumn();
    text(size);
    ImGui::TableNextColumn();
    text_in_tone(look.state, look.state_text);
}

}  // namespace

void draw_file_table(std::string_view table_id, const std::vector<FileTableEntry>& entries, const Fonts& fonts,
                     bool with_state) {
    const int columns = with_state ? 3 : 2;
    const float row_height = ImGui::GetTextLineHeightWithSpacing();
    // Tall enough for the rows, up to the limit. With a row height of 20 and a cell padding of 2,
    // ten entries give 200 + 4 + 2 = 206, while twenty would give 406 and are cut to 320 and
    // scrolled. An explicit height is needed because a ScrollY table with height 0 takes all the
    // space left.
    const float height =
        std::min(kFileTableMaxHeight, row_height * static_cast<float>(entries.size()) + ImGui::GetStyle().CellPadding.y * 2.0f + 2.0f);
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollY |
                                  ImGuiTableFlags_SizingStretchProp;
    // ImGui reads up to a terminating NUL, which a string_view does not promise.
    const std::string id(table_id);
    // EndTable may be called only after BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable(id.c_str(), columns, flags, ImVec2(0.0f, height))) return;
    ImGui::TableSetupColumn("path", ImGuiTableColumnFlags_WidthStretch);
    // The width is measured from a sample text in the current font, so the column grows with the
    // font and does not jump as rows scroll by.
    ImGui::TableSetupColumn("size", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("0000.0 MiB").x);
    if (with_state) ImGui::TableSetupColumn("state", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("downloading\u2026").x);
    ImGuiListClipper clipper;
    // No row height is passed, so the clipper measures the first row and assumes the same height
    // for the others.
    clipper.Begin(static_cast<int>(entries.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            draw_file_entry(entries[static_cast<std::size_t>(i)], fonts, with_state);
        }
    }
    ImGui::EndTable();
}

void draw_cached_file_table(FileTables& tables, const std::string& slug, std::string_view table_id,
                            const std::vector<FileRow>& rows, const Fonts& fonts, bool with_state) {
    // Looked up first, so an empty cache is made only in the first frame after the section opens.
    auto cache = tables.find(slug);
    if (cache == tables.end()) cache = tables.emplace(slug, FileTableCache{}).first;
    // The entries point into this cache's own rows; the cache must stay unchanged until the table
    // is drawn.
    draw_file_table(table_id, cached_file_table(cache->second, rows), fonts, with_state);
}

}  // namespace brenmoor
