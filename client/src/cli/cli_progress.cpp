/*
 * Decides for each progress report whether it becomes text, with the caller's ProgressPrinter as
 * the memory between calls. A report is written when its counts do not go back, it is due and its
 * line differs from the last one; a report held back leaves the printer unchanged. A status line
 * closes an open terminal line and resets that memory for the next download.
 */
#include "cli_progress.hpp"

#include <utility>

namespace brenmoor {

namespace {

// Both counts must be full: 14 of 14 files with 1390 of 1400 bytes is not the end yet.
bool is_last(const Progress& p) { return p.done >= p.total && p.downloaded >= p.total_bytes; }

bool goes_back(const ProgressPrinter& printer, const Progress& p) {
    return printer.shown && (p.done < printer.last.done || p.downloaded < printer.last.downloaded);
}

// The line written over the one on screen: spaces over what is left of a longer one, so that no
// terminal escape code is needed.
std::string redraw(ProgressPrinter& printer, const std::string& line) {
    std::string out = "\r" + line;
    if (line.size() < printer.line_width) out.append(printer.line_width - line.size(), ' ');
    // The width is kept without the padding, as those cells are blank now: a 60-byte line over an
    // 80-byte one adds 20 spaces and leaves 60.
    printer.line_width = line.size();
    return out;
}

void remember(ProgressPrinter& printer, const Progress& progress, std::string line,
              ProgressPrinter::Clock::time_point now) {
    printer.shown = true;
    printer.last = progress;
    printer.last_line = std::move(line);
    printer.last_at = now;
}

}  // namespace

std::string progress_output(ProgressPrinter& printer, const Progress& progress,
                            const std::optional<std::string>& speed, ProgressPrinter::Clock::time_point now) {
    if (goes_back(printer, progress)) return {};
    const ProgressPrinter::Clock::duration interval =
        printer.terminal ? ProgressPrinter::Clock::duration(kTerminalRedraw) : ProgressPrinter::Clock::duration(kPipedInterval);
    const bool due = !printer.shown || is_last(progress) || now - printer.last_at >= interval;
    if (printer.terminal) {
        std::string line = progress_line(progress) + (speed ? ", " + *speed : std::string());
        if (line == printer.last_line || !due) return {};
        std::string out = redraw(printer, line);
        remember(printer, progress, std::move(line), now);
        return out;
    }
    // The speed stays out of the compared line, so a change of speed alone does not repeat the
    // counts in a log.
    std::string line = progress_line(progress);
    if (line == printer.last_line || !due) return {};
    std::string out = line + "\n" + (speed ? "  " + *speed + "\n" : std::string());
    remember(printer, progress, std::move(line), now);
    return out;
}

std::string status_output(ProgressPrinter& printer, std::string_view line) {
    std::string out = finish_output(printer);
    printer.shown = false;
    printer.last = {};
    // Otherwise a second download opening with the same text as the last line would be held back
    // as a repeat.
    printer.last_line.clear();
    return out + std::string(line) + "\n";
}

std::string finish_output(ProgressPrinter& printer) {
    if (printer.line_width == 0) return {};
    printer.line_width = 0;
    return "\n";
}

}  // namespace brenmoor
