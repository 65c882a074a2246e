// Walking the playtest folder without following symbolic links: the regular files under it,
// the folders under it, and the removal of the folders a clean-up left empty.
#pragma once

#include <filesystem>
#include <vector>

#include "sync/sync_plan.hpp"

namespace brenmoor {

struct FolderScan {
    std::vector<LocalFile> files;               // regular files, with '/'-joined relative paths
    std::vector<std::filesystem::path> folders;  // every folder below the root, parents first
};

// One walk of `root`. Folders that cannot be read are skipped silently; symbolic links are
// neither followed nor listed.
FolderScan scan_folder(const std::filesystem::path& root);

// Tries to remove each of the scanned folders, children before their parent; folders that are
// not empty (or cannot be removed) stay. The root itself is never among them.
void remove_empty_folders(const std::vector<std::filesystem::path>& folders);

}  // namespace brenmoor
