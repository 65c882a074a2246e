// The player's options row: each change is written to client.ini at once, under the settings
// lock; a failed save is shown in the bottom bar and the value stays in memory.
#include "screens/player_options.hpp"

#include <imgui.h>

#include <algorithm>
#include <functional>
#include <string>

#include "screens/app.hpp"
#include "screens/player_options_rules.hpp"
#include "screens/widgets.hpp"
#include "settings/settings.hpp"
#include "settings/user_name.hpp"

namespace brenmoor {

namespace {

void same_line() {
    ImGui::SameLine();
}

float text_width(const char* s) {
    return ImGui::CalcTextSize(s).x;
}

// A checkbox is a square as high as a frame, then the inner spacing, then its label. The width is
// needed before drawing, to decide whether the group still fits on the row.
float checkbox_width(const char* label) {
    return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + text_width(label);
}

// Room for six digits plus padding. Drawing and the width estimates both use it, so they agree.
float drag_width() {
    return text_width("000000") + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// Continues the row after a vertical separator when `width` more fits, else on the next line:
// a narrow window keeps every option in view.
void continue_row(float width) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Has to come before the measurement: only then does the available width mean the rest of the
    // current row. `NewLine` below takes it back when the group does not fit.
    same_line();
    // Counts a gap on each side of the separator and one pixel for the line itself: with a spacing
    // of 8, a group 200 wide needs 217.
    if (ImGui::GetContentRegionAvail().x < width + 2.0f * spacing + 1.0f) {
        ImGui::NewLine();
        return;
    }
    vertical_separator();
    same_line();
}

// Applies `change` to the shared settings and saves them after the frame; a failed save shows in
// the status line. The change holds its values, not references into the row.
void save_option(App& app, std::function<bool(ClientSettings&)> change) {
    queue_effect(app, player_effect::SaveSettings{std::move(change)});
}

void username_changed(App& app) {
    std::string filtered = filter_username(app.options.user_name);
    if (filtered != app.options.user_name) app.options.user_name = filtered;
    if (filtered.empty()) return;
    save_option(app, [name = std::move(filtered)](ClientSettings& s) {
        if (s.username == name) return false;
        s.username = name;
        return true;
    });
}

void draw_username(App& app) {
    text("Username:");
    same_line();
    ImGui::SetNextItemWidth(160.0f);
    if (input_text_filtered("##username", kDefaultUserName, app.options.user_name, filter_username)) username_changed(app);
    same_line();
    // Worked out after the input field was handled, so the hint already matches what was typed in
    // this frame.
    const UsernameHint hint = username_hint(app.options.user_name);
    if (hint.error) {
        text_coloured(kErrorRed, hint.text);
    } else {
        text_dimmed(hint.text);
    }
}

void draw_window_checkboxes(App& app) {
    if (checkbox("Maximize", &app.options.maximize)) {
        save_option(app, [maximize = app.options.maximize](ClientSettings& s) {
            s.maximize = maximize;
            return true;
        });
    }
    hover_text("Start the game with its window maximized");
    same_line();
    if (checkbox("Borderless", &app.options.borderless)) {
        save_option(app, [borderless = app.options.borderless](ClientSettings& s) {
            s.borderless = borderless;
            return true;
        });
    }
    hover_text("Start the game with -borderless");
}

// A drag value's label, and the width of the value that follows it.
void drag_label(const char* label) {
    text(label);
    same_line();
    ImGui::SetNextItemWidth(drag_width());
}

bool draw_drag(const char* label, const char* id, int* value, const DragRange& range, const char* hover) {
    drag_label(label);
    const bool changed = drag_int(id, value, range.speed, range.min, range.max);
    hover_text(hover);
    return changed;
}

void draw_window_size(App& app) {
    bool changed = draw_drag("Width:", "##width", &app.options.width, kWidthDrag, "Passed to the game as -width");
    same_line();
    changed |= draw_drag("Height:", "##height", &app.options.height, kHeightDrag, "Passed to the game as -height");
    if (!changed) return;
    save_option(app, [width = app.options.width, height = app.options.height](ClientSettings& s) {
        s.width = static_cast<std::uint32_t>(width);
        s.height = static_cast<std::uint32_t>(height);
        return true;
    });
}

// Shared by the checkbox and the width estimate in `draw_player_options`, so both use the same
// text.
constexpr const char* kAutoSyncLabel = "Sync new builds automatically";

void draw_sync_options(App& app) {
    if (checkbox(kAutoSyncLabel, &app.options.auto_sync)) {
        save_option(app, [auto_sync = app.options.auto_sync](ClientSettings& s) {
            s.auto_sync = auto_sync;
            return true;
        });
    }
    hover_text("When a new build of the synced playtest is ready, sync it as soon as nothing else runs");
    same_line();
    drag_label("Download limit:");
    const float before = app.options.download_limit_mib;
    const bool changed = drag_float("##download-limit", &app.options.download_limit_mib, kDownloadLimitSpeed, 0.0f,
                                    kDownloadLimitMaxMib, "%g MiB/s");
    hover_text("MiB/s shared by all downloads, fractions too (0.5 is 512 KiB/s); 0 is no limit");
    if (!changed) return;
    const std::optional<std::uint64_t> bytes = download_limit_bytes(app.options.download_limit_mib);
    if (!bytes) {
        app.options.download_limit_mib = before;
        app.status_text = std::string(kDownloadLimitTooLowText);
        return;
    }
    queue_effect(app, player_effect::SetDownloadLimit{*bytes});  // a running sync follows at once
    save_option(app, [limit = *bytes](ClientSettings& s) {
        s.download_limit = limit;
        return true;
    });
}

constexpr const char* kPlaytestFolderLabel = "Playtest folder:";
constexpr float kPlaytestFolderWidth = 240.0f;

// Where new playtests go: checked and stored by the worker once typed (Enter, or leaving the
// box), then shown with its free space or why it cannot be used.
void draw_playtest_folder(App& app) {
    text(kPlaytestFolderLabel);
    same_line();
    ImGui::SetNextItemWidth(kPlaytestFolderWidth);
    const bool entered = input_text_with_hint("##playtest-folder", "playtests", app.options.playtest_folder,
                                              ImGuiInputTextFlags_EnterReturnsTrue);
    hover_text("Where playtests synced from now on get their folders (now " + app.playtest_folder.folder +
               "); those synced earlier stay where they are until moved");
    if (entered || ImGui::IsItemDeactivatedAfterEdit()) {
        queue_command(app, command::SetPlaytestFolder{app.options.playtest_folder});
    }
    same_line();
    const PlaytestFolderLine line = playtest_folder_line(app.playtest_folder.free, app.playtest_folder.error);
    if (line.error) {
        text_coloured(kErrorRed, line.text);
    } else {
        text_dimmed(line.text);
    }
}

}  // namespace

void draw_player_options(App& app) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    draw_username(app);
    continue_row(checkbox_width("Maximize") + spacing + checkbox_width("Borderless"));
    draw_window_checkboxes(app);
    continue_row(text_width("Width:") + text_width("Height:") + 2.0f * drag_width() + 3.0f * spacing);
    draw_window_size(app);
    continue_row(checkbox_width(kAutoSyncLabel) + text_width("Download limit:") + drag_width() + 2.0f * spacing);
    draw_sync_options(app);
    continue_row(text_width(kPlaytestFolderLabel) + kPlaytestFolderWidth + 2.0f * spacing);
    draw_playtest_folder(app);
}

}  // namespace brenmoor
