/*
 * Turns a playtest's build status and progress entry into plain view values that can be compared
 * and tested without drawing. progress_block decides whether there is anything to show and, during
 * a build, passes each source through progress_row, which picks the detail from the stage text.
 * State picks go into one optional that the caller owns.
 */
#include "screens/admin/admin_playtests_rules.hpp"

#include "lib/text.hpp"

namespace brenmoor {

std::string_view build_status_text(BuildStatus build) {
    switch (build) {
        case BuildStatus::Building: return "building\u2026";
        case BuildStatus::Ready: return "ready";
        case BuildStatus::Failed: return "build failed";
    }
    return {};
}

bool rebuild_enabled(BuildStatus build) { return build != BuildStatus::Building; }

namespace {

ProgressRowView progress_row(const SourceProgress& source) {
    ProgressRowView row{source.label, source.stage, ProgressRowView::Detail::None, {}, 0.0f};
    if (source.stage == "extracting") {
        row.detail = ProgressRowView::Detail::Files;
        row.text = std::to_string(source.files_done) + " files";
    } else if (source.stage == "downloading" && source.total != 0) {
        // A known total is needed for a bar, as it is the divisor. The division is done in double,
        // since whole numbers would give 0 until the end: 1 MiB of 3 MiB gives about 0.33.
        row.detail = ProgressRowView::Detail::Bar;
        row.text = size_text(source.downloaded) + " / " + size_text(source.total);
        row.fraction = static_cast<float>(static_cast<double>(source.downloaded) / static_cast<double>(source.total));
    } else if (source.stage == "downloading") {
        row.detail = ProgressRowView::Detail::Bytes;
        row.text = size_text(source.downloaded);
    }
    return row;
}

}  // namespace

std::optional<ProgressBlockView> progress_block(BuildStatus build, const PlaytestProgress& progress) {
    const bool building = build == BuildStatus::Building;
    if (!building && progress.message.empty()) return std::nullopt;
    ProgressBlockView block{progress.message, {}};
    if (building) {
        for (const SourceProgress& source : progress.sources) block.rows.push_back(progress_row(source));
    }
    return block;
}

void pick_state(std::optional<StateChange>& pending, const std::string& slug, PlaytestState shown,
                PlaytestState picked) {
    // Returning early also keeps a change already picked on another card.
    if (picked == shown) return;
    pending = StateChange{slug, picked};
}

}  // namespace brenmoor
