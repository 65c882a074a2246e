// Walking the playtest folder without following symbolic links: the regular files under it,
// and the removal of the folders a clean-up left empty.
#pragma once

#include <filesystem>
#include <vector>

#include "sync/sync_plan.hpp"

namespace brenmoor {

// Every regular file under `root` with its '/'-joined relative path. Folders that cannot be
// read are skipped silently; symbolic links are neither followed nor listed.
std::vector<LocalFile> scan_regular_files(const std::filesystem::path& root);

// Tries to remove every folder under `root`, children before their parent; folders that are
// not empty (or cannot be removed) stay. `root` itself always stays.
void remove_empty_folders(const std::filesystem::path& root);

}  // namespace brenmoor
