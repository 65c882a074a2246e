// What the library does to a playtest's files as a whole: removing one playtest (its saves kept
// when asked), and taking up the single folder that clients before the library kept, all of it
// inside that playtest's own folder and nothing outside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "sync/library.hpp"

namespace brenmoor {

struct RemovedFiles {
    std::size_t files = 0;      // files and links removed
    std::size_t kept = 0;       // preserved files left in place
    bool folder_gone = false;   // nothing is left of the folder
};

// Removes the playtest's files, links and empty folders, then its cache file, and the folder
// itself once empty. Files `preserve` keeps stay unless `with_saves`; links are removed
// themselves, never what they point at. Fails on the first entry that cannot be removed
// ("removing {path}: ...").
Result<RemovedFiles> remove_playtest_files(const PlaytestPaths& paths, const std::vector<std::string>& preserve,
                                           bool with_saves);

enum class MoveHow { Renamed, Copied };

// Moves a playtest's folder and cache file to `to`: a rename when it can (one volume), else, or
// with `copy`, each file copied with its time, hashed while it is read and read back once
// written; only when every copy matches does the old folder go. Links are left behind and go
// with it. A stop or a failure removes what was copied and leaves the playtest where it was.
// `progress` is told "{done} of {total} files" at most four times a second. Fails when `to`
// exists already.
Result<MoveHow> move_playtest_folder(const PlaytestPaths& from, const PlaytestPaths& to,
                                     const std::function<void(std::string)>& progress, std::stop_token stop,
                                     bool copy = false);

// "playtest" and "sync-cache.json" in the working directory, as clients before the library kept
// them: whether the folder is there.
PlaytestPaths old_layout_paths(const LibraryLocation& location);
bool has_old_layout(const LibraryLocation& location);

// Renames the old single folder to "{root}/{slug}" and its cache file beside it: no copy, no
// download. Fails, moving nothing, when the slug is not a safe name, when "{root}/{slug}" exists
// already or when the rename fails (another volume, for one). The cache file follows the folder
// when it can; a cache left behind only costs the next sync its hashing.
Result<PlaytestPaths> adopt_old_layout(const LibraryLocation& location, const std::filesystem::path& root,
                                       const std::string& slug);

// "Moved the old playtest folder to {folder}"
std::string adopted_text(const std::filesystem::path& folder);
// "The old playtest folder was left where it is: {reason}"
std::string left_alone_text(const std::string& reason);

}  // namespace brenmoor
