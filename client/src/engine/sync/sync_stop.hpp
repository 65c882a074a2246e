// Stopping the sync that runs now from another thread: the window's stop control, the command
// line's Ctrl+C. Each sync takes a fresh token when it begins, so a stop never reaches a later one.
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>

namespace brenmoor {

// What a stopped sync reports, in the status line and from the command line.
inline constexpr std::string_view kSyncStoppedText = "Sync stopped";

struct SyncStopper {
    // The token of the sync that begins now.
    std::stop_token begin() {
        std::lock_guard lock(mutex);
        source = std::stop_source();
        return source.get_token();
    }
    // Asks the running sync, if any, to stop.
    void stop() {
        std::lock_guard lock(mutex);
        source.request_stop();
    }

    std::mutex mutex;
    std::stop_source source;
};

using SyncStopHandle = std::shared_ptr<SyncStopper>;

}  // namespace brenmoor
