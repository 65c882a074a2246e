// One file of a playtest's file list, as the Files sections show it.
#pragma once

#include <cstdint>
#include <string>

#include "sync/sync_report.hpp"

namespace brenmoor {

struct FileRow {
    std::string path;  // '/'-separated, relative to the playtest folder
    std::uint64_t size = 0;
    FileSyncState state = FileSyncState::NotPresent;

    bool operator==(const FileRow&) const = default;
};

}  // namespace brenmoor
