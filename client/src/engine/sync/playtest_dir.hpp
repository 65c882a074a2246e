// One playtest's place on disk: its folder and, beside it, the cache of what is known about the
// files in it (sync/library.hpp says where each playtest's folder is).
#pragma once

#include <filesystem>

namespace brenmoor {

struct PlaytestPaths {
    std::filesystem::path playtest_dir;  // the playtest's folder, created by its first sync
    std::filesystem::path cache_file;    // its sync cache, beside the folder, never inside
};

}  // namespace brenmoor
