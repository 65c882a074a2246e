// Where the playtest folder and the sync cache live: both beside each other in the working
// directory the client was started in.
#pragma once

#include <filesystem>

#include "lib/error.hpp"

namespace brenmoor {

struct PlaytestPaths {
    std::filesystem::path playtest_dir;  // {cwd}/playtest, created by the first sync
    std::filesystem::path cache_file;    // {cwd}/sync-cache.json
};

// The paths under a given directory.
PlaytestPaths playtest_paths_in(const std::filesystem::path& working_dir);

// The paths under the current working directory; fails only when that cannot be read
// ("locating working directory: ...").
Result<PlaytestPaths> locate_playtest_paths();

}  // namespace brenmoor
