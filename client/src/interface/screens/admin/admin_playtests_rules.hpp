// The administration's playtest page, decided apart from drawing: a card's build status, the
// Rebuild button, the progress block and the state selector's choice of one change per frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/enums.hpp"
#include "lib/records.hpp"

namespace brenmoor {

// "building…" (beside a spinner), "ready", or "build failed" (in red).
std::string_view build_status_text(BuildStatus build);

// Rebuild is offered unless a build runs.
bool rebuild_enabled(BuildStatus build);

// One source's row of the progress block.
struct ProgressRowView {
    enum class Detail { None, Files, Bar, Bytes };
    std::string label;
    std::string stage;
    Detail detail = Detail::None;
    std::string text;       // "{n} files", the bar's "{done} / {total}", or the bytes so far
    float fraction = 0.0f;  // for the bar
    bool operator==(const ProgressRowView&) const = default;
};

struct ProgressBlockView {
    std::string message;  // shown dimmed
    std::vector<ProgressRowView> rows;  // only while the playtest builds
    bool operator==(const ProgressBlockView&) const = default;
};

// What a card shows of its progress entry: nothing once the build is over and the entry holds
// no message; the message; while building, one row per source.
std::optional<ProgressBlockView> progress_block(BuildStatus build, const PlaytestProgress& progress);

// The states the selector offers, in order.
inline constexpr PlaytestState kSelectableStates[] = {PlaytestState::Closed, PlaytestState::Pending,
                                                      PlaytestState::Open};

// A state change picked in this frame; a later pick replaces an earlier one, and picking the
// state that is shown changes nothing.
struct StateChange {
    std::string slug;
    PlaytestState state = PlaytestState::Closed;
    bool operator==(const StateChange&) const = default;
};
void pick_state(std::optional<StateChange>& pending, const std::string& slug, PlaytestState shown,
                PlaytestState picked);

}  // namespace brenmoor
