#include "screens/files_view.hpp"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "lib/text.hpp"
#include "screens/app.hpp"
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

void draw_file_entry(const FileTableEntry& entry, const Fonts& fonts, bool with_state) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const std::string size = size_text(entry.size);
    if (entry.folder) {
        text_in_font(fonts.strong, entry.path);
        ImGui::TableNextColumn();
        text_in_font(fonts.strong, size);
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

void replace_file_list(FilesState& files, const event::Files& event) {
    std::vector<FileRow>& old_rows = files.lists[event.slug];
    auto& index = files.row_index[event.slug];
    std::vector<FileRow> rows;
    rows.reserve(event.files.size());
    std::unordered_map<std::string, std::size_t> new_index;
    new_index.reserve(event.files.size());
    for (const FileEntry& entry : event.files) {
        FileRow row{ui_text(entry.path), entry.size, FileSyncState::NotPresent};
        if (const auto it = index.find(row.path); it != index.end()) row.state = old_rows[it->second].state;
        new_index.emplace(row.path, rows.size());
        rows.push_back(std::move(row));
    }
    old_rows = std::move(rows);
    index = std::move(new_index);
}

void update_file_row(FilesState& files, const event::FileState& event) {
    std::vector<FileRow>& rows = files.lists[event.slug];
    auto& index = files.row_index[event.slug];
    std::string path = ui_text(event.path);
    if (const auto it = index.find(path); it != index.end()) {
        rows[it->second].size = event.size;
        rows[it->second].state = event.state;
        return;
    }
    index.emplace(path, rows.size());
    rows.push_back(FileRow{std::move(path), event.size, event.state});
}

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
    const float height =
        std::min(kFileTableMaxHeight, row_height * static_cast<float>(entries.size()) + ImGui::GetStyle().CellPadding.y * 2.0f + 2.0f);
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollY |
                                  ImGuiTableFlags_SizingStretchProp;
    const std::string id(table_id);
    if (!ImGui::BeginTable(id.c_str(), columns, flags, ImVec2(0.0f, height))) return;
    ImGui::TableSetupColumn("path", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("size", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("0000.0 MiB").x);
    if (with_state) ImGui::TableSetupColumn("state", ImGuiTableColumnFlags_WidthFixed, ImGui::CalcTextSize("downloading\u2026").x);
    ImGuiListClipper clipper;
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
    auto cache = tables.find(slug);
    if (cache == tables.end()) cache = tables.emplace(slug, FileTableCache{}).first;
    draw_file_table(table_id, cached_file_table(cache->second, rows), fonts, with_state);
}

void draw_files_section(App& app, const PlaytestSummary& playtest, const Fonts& fonts) {
    const auto found = app.files.lists.find(playtest.slug);
    const std::vector<FileRow>* list = found == app.files.lists.end() ? nullptr : &found->second;
    const std::string header = files_header_label(list) + "###files-" + playtest.slug;
    if (!collapsing_header(header)) {
        app.files.tables.erase(playtest.slug);
        return;
    }
    const FilesSectionPlan plan = plan_files_section(list, app.files.requested.contains(playtest.slug));
    if (plan.fetch) {
        app.files.requested.insert(playtest.slug);
        queue_command(app, command::FetchFiles{playtest.slug});
    }
    switch (plan.body) {
        case FilesBody::Loading: text_dimmed("Loading\u2026"); break;
        case FilesBody::NoFiles: text_dimmed("No files."); break;
        case FilesBody::Table:
            draw_cached_file_table(app.files.tables, playtest.slug, "files-table-" + playtest.slug, *list, fonts, true);
            break;
    }
}

}  // namespace brenmoor
