#include "sync/folder_walk.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "lib/files.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

struct PendingFolder {
    fs::path path;
    std::string relative;  // "" for the root, else ends with '/'
};

// Calls `on_entry(entry, relative_path)` for every entry of every folder under `root`
// reachable without following links, parents before children.
template <class OnEntry>
void walk(const fs::path& root, OnEntry&& on_entry) {
    std::vector<PendingFolder> pending{{root, {}}};
    while (!pending.empty()) {
        PendingFolder folder = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder.path, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            std::error_code type_ec;
            if (entry.is_symlink(type_ec) || type_ec) continue;
            std::string relative = folder.relative + path_text(entry.path().filename());
            const bool is_folder = entry.is_directory(type_ec) && !type_ec;
            on_entry(entry, relative, is_folder);
            if (is_folder) pending.push_back({entry.path(), relative + '/'});
        }
    }
}

}  // namespace

FolderScan scan_folder(const fs::path& root) {
    FolderScan scan;
    walk(root, [&](const fs::directory_entry& entry, std::string& relative, bool is_folder) {
        if (is_folder) {
            scan.folders.push_back(entry.path());
            return;
        }
        std::error_code ec;
        if (entry.is_regular_file(ec) && !ec) scan.files.push_back({std::move(relative), entry.path()});
    });
    return scan;
}

void remove_empty_folders(const std::vector<fs::path>& folders) {
    // Parents come before their children, so going backwards removes children first and lets a
    // parent that held only empty folders go too.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        std::error_code ignored;
        fs::remove(*it, ignored);
    }
}

}  // namespace brenmoor
