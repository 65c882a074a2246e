/*
 * Draws the Console tab anew each frame from `app.console`: a header with the running playtest and
 * its buttons, then a scrolling child holding the output. The rows come from `lines`, the text
 * converted for display, while the clipboard and the crash report take `captured`, the text as it
 * arrived. Saving a report only queues a command with a finished copy, so drawing does not wait
 * for a file.
 */
#include "screens/console_view.hpp"

#include <imgui.h>

#include <string>

#include "lib/text.hpp"
#include "screens/app.hpp"
#include "screens/fonts.hpp"
#include "screens/widgets.hpp"

namespace brenmoor {

namespace {

constexpr const char* kSaveReport = "Save report…";

// The report of the crash with the console as it arrived, written by the worker.
void save_crash_report(App& app) {
    // A copy, so the stored report stays as it was and can be saved again later with whatever the
    // console holds by then.
    CrashReport report = *app.console.crash;
    report.console_text = console_text(app.console.captured);
    if (!report.console_text.empty() && report.console_text.back() != '\n') report.console_text += '\n';
    queue_command(app, command::SaveReport{std::move(report)});
}

void draw_console_header(App& app) {
    if (app.running) {
        text_coloured(kRunningGreen, "Running: " + app.running->name);
    } else {
        text_dimmed("No playtest running; the output of the last one stays here.");
    }
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    if (app.console.crash) {
        ImGui::SameLine();
        // Positions are counted back from the right edge. With right = 600, widths of 50, 70 and
        // 100 and a spacing of 8, this button starts at 364 and ends at 464, "Copy all" starts at
        // 472 and "Clear" at 550.
        ImGui::SetCursorPosX(right - button_width("Clear") - button_width("Copy all") - button_width(kSaveReport) -
                             2.0f * spacing);
        if (button(kSaveReport)) save_crash_report(app);
    }
    ImGui::SameLine();
    ImGui::SetCursorPosX(right - button_width("Clear") - spacing - button_width("Copy all"));
    if (button("Copy all")) ImGui::SetClipboardText(console_text(app.console.captured).c_str());
    ImGui::SameLine();
    ImGui::SetCursorPosX(right - button_width("Clear"));
    if (button("Clear")) clear_console_view(app.console);
}

}  // namespace

void draw_console(App& app, const Fonts& fonts) {
    draw_console_header(app);
    separator();
    if (ImGui::BeginChild("console", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar)) {
        // Read before the rows are laid out, so it tells whether the view stood at the end until
        // now. Only then does the end of the function follow new output; a reader who scrolled up
        // stays where they are.
        const bool at_bottom = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
        ImGui::PushFont(fonts.monospace);
        const std::size_t complete = console_line_count(app.console.lines);
        // A last line that has not ended yet sits in `pending` and takes one extra row after the
        // complete ones.
        const std::size_t rows = complete + (app.console.lines.pending.empty() ? 0 : 1);
        ImGuiListClipper clipper;
        // The clipper assumes this one height for every row, so it is measured after the monospace
        // font is pushed.
        clipper.Begin(static_cast<int>(rows), ImGui::GetTextLineHeightWithSpacing());
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const auto row = static_cast<std::size_t>(i);
                text(row < complete ? std::string_view(console_line(app.console.lines, row)) : app.console.lines.pending);
            }
        }
        ImGui::PopFont();
        if (at_bottom) ImGui::SetScrollHereY(1.0f);
    }
    // ImGui wants EndChild even when BeginChild returned false, so it stands outside the `if`.
    ImGui::EndChild();
}

}  // namespace brenmoor
