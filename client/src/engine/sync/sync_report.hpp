// How a sync reports while it runs: status lines and the state of each manifest file. The
// worker forwards them to the window, the command line prints the status lines. Both functions
// are called from the download threads as well, so they must be safe to call concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/records.hpp"
#include "sync/sync_plan.hpp"

namespace brenmoor {

// A playtest file's state on disk, as a sync reports it to the Files section.
enum class FileSyncState : std::uint8_t { NotPresent, Downloading, Present };

struct SyncReport {
    std::function<void(std::string text)> status;
    std::function<void(const FileEntry& file, FileSyncState state)> file_state;
    // While downloading, beside each progress line once the rate is known: "{rate}/s, {time} left".
    std::function<void(std::string text)> speed = {};
    // Set: the download's progress comes here as counts with its speed text (once known), instead
    // of as progress lines through `status` and `speed`.
    std::function<void(const Progress& progress, const std::optional<std::string>& speed)> progress = {};
};

inline void report_status(const SyncReport& report, std::string text) {
    if (report.status) report.status(std::move(text));
}

inline void report_speed(const SyncReport& report, std::string text) {
    if (report.speed) report.speed(std::move(text));
}

// The download's progress: to `progress` when set, else as its line and speed text.
inline void report_progress(const SyncReport& report, const Progress& progress, std::optional<std::string> speed) {
    if (report.progress) {
        report.progress(progress, speed);
        return;
    }
    report_status(report, progress_line(progress));
    if (speed) report_speed(report, std::move(*speed));
}

inline void report_file_state(const SyncReport& report, const FileEntry& file, FileSyncState state) {
    if (report.file_state) report.file_state(file, state);
}

}  // namespace brenmoor
