// Walking the playtest folder without following links: the regular files under it, the folders
// under it and the links found there, and the removal of the folders a clean-up left empty.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "sync/sync_plan.hpp"

namespace brenmoor {

struct FolderScan {
    std::vector<LocalFile> files;      // regular files, with '/'-joined relative paths
    std::vector<std::string> folders;  // every folder below the root, relative, parents first
    std::vector<std::string> links;    // symbolic links, junctions and other reparse points, relative
};

// One walk of `root`. Folders that cannot be read are skipped silently; links are listed as
// links, never followed, and are neither files nor folders.
FolderScan scan_folder(const std::filesystem::path& root);

// Tries to remove each of the scanned folders, children before their parent; folders that are
// not empty (or cannot be removed, or became links meanwhile) stay. The root is never among them.
void remove_empty_folders(const std::filesystem::path& root, const std::vector<std::string>& folders);

// Deletes the scanned file `relative` under `root` without passing through a link.
Status delete_inside(const std::filesystem::path& root, std::string_view relative);

}  // namespace brenmoor
