// The Files section of a playtest card.
#include "screens/files_view.hpp"

#include <imgui.h>

#include "lib/text.hpp"
#include "screens/app.hpp"
#include "screens/file_table.hpp"
#include "screens/fonts.hpp"
#include "screens/widgets.hpp"

namespace brenmoor {

void draw_files_section(App& app, const PlaytestSummary& playtest, const Fonts& fonts) {
    const auto found = app.files.lists.find(playtest.slug);
    const std::vector<FileRow>* list = found == app.files.lists.end() ? nullptr : &found->second;
    // ImGui takes the id from "###" onwards, so the section stays open when the visible label
    // changes with the list.
    const std::string header = files_header_label(list) + "###files-" + playtest.slug;
    if (!collapsing_header(header)) {
        // Only the sorted table goes when the section is closed. The list stays, so opening it
        // again sorts anew without fetching.
        app.files.tables.erase(playtest.slug);
        return;
    }
    const FilesSectionPlan plan = plan_files_section(list, app.files.requested.contains(playtest.slug));
    if (plan.fetch) {
        // Recorded together with the command, because the next frame plans from this set again.
        app.files.requested.insert(playtest.slug);
        queue_command(app, command::FetchFiles{playtest.slug});
    }
    switch (plan.body) {
        case FilesBody::Loading: text_dimmed("Loading\u2026"); break;
        case FilesBody::NoFiles: text_dimmed("No files."); break;
        case FilesBody::Table:
            // `list` is null until the playtest has one, so this case relies on the plan choosing
            // Table only for a list that exists.
            draw_cached_file_table(app.files.tables, playtest.slug, "files-table-" + playtest.slug, *list, fonts, true);
            break;
    }
}

}  // namespace brenmoor
