// One file of a playtest's file list, as the Files sections show it.
#pragma once

#include <cstdint>
#include <string>

namespace brenmoor {

// Per-file sync state: 0 not present yet, 1 downloading, 2 present.
struct FileRow {
    std::string path;  // '/'-separated, relative to the playtest folder
    std::uint64_t size = 0;
    std::uint8_t state = 0;

    bool operator==(const FileRow&) const = default;
};

}  // namespace brenmoor
