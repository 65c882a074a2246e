/*
 * Walks a folder tree with an explicit stack and sorts what it meets into files, folders and links
 * by relative path. Only real folders go on the stack, so a link is recorded but not entered. The
 * two removal functions take such relative paths and open the parent anew from the root for each
 * one, so a folder replaced by a link after the scan makes that step fail instead of leading
 * elsewhere.
 */
#include "sync/folder_walk.hpp"

#include <utility>

#include "lib/files.hpp"
#include "sync/local_files.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

struct PendingFolder {
    fs::path path;
    std::string relative;  // "" for the root, else ends with '/'
};

}  // namespace

FolderScan scan_folder(const fs::path& root) {
    FolderScan scan;
    std::vector<PendingFolder> pending{{root, {}}};
    while (!pending.empty()) {
        PendingFolder folder = std::move(pending.back());
        pending.pop_back();
        const auto entries = list_folder(folder.path);
        if (!entries) continue;
        for (const FolderEntry& entry : *entries) {
            std::string relative = folder.relative + path_text(entry.name);
            switch (entry.kind) {
                case EntryKind::file:
                    scan.files.push_back({std::move(relative)});
                    break;
                case EntryKind::folder:
                    // Copied, because the next line moves the string away. For "a/b" the stack
                    // gets "a/b/", so a child "c" becomes "a/b/c".
                    scan.folders.push_back(relative);
                    pending.push_back({folder.path / entry.name, std::move(relative) + '/'});
                    break;
                case EntryKind::link:
                    scan.links.push_back(std::move(relative));
                    break;
                case EntryKind::other:
                    break;
            }
        }
    }
    return scan;
}

void remove_empty_folders(const fs::path& root, const std::vector<std::string>& folders) {
    // Parents come before their children, so going backwards removes children first and lets a
    // parent that held only empty folders go too.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (auto parent = open_parent_inside(root, *it, false)) remove_empty_folder_in(*parent, last_component(*it));
    }
}

Status delete_inside(const fs::path& root, std::string_view relative) {
    auto parent = open_parent_inside(root, relative, false);
    if (!parent) return parent.error();
    return remove_in(*parent, last_component(relative));
}

}  // namespace brenmoor
