#include "sync/library_files.hpp"

#include <system_error>

#include "lib/files.hpp"
#include "lib/patterns.hpp"
#include "sync/folder_walk.hpp"
#include "sync/local_files.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

Status remove_entry(const fs::path& folder, const std::string& relative) {
    if (Status removed = delete_inside(folder, relative); !removed) {
        return with_context(std::move(removed.error()), "removing " + path_text(local_path_for(folder, relative)));
    }
    return Ok{};
}

bool exists_as_anything(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

}  // namespace

Result<RemovedFiles> remove_playtest_files(const PlaytestPaths& paths, const std::vector<std::string>& preserve,
                                           bool with_saves) {
    RemovedFiles removed;
    const FolderScan scan = scan_folder(paths.playtest_dir);
    std::vector<std::string> entries;
    for (const LocalFile& file : scan.files) entries.push_back(file.relative);
    entries.insert(entries.end(), scan.links.begin(), scan.links.end());
    for (const std::string& relative : entries) {
        if (!with_saves && is_preserved(preserve, relative)) {
            ++removed.kept;
            continue;
        }
        if (Status done = remove_entry(paths.playtest_dir, relative); !done) return done.error();
        ++removed.files;
    }
    remove_empty_folders(paths.playtest_dir, scan.folders);
    std::error_code ec;
    fs::remove(paths.cache_file, ec);
    if (ec) return make_error("removing " + path_text(paths.cache_file) + ": " + ec.message());
    // Only an empty folder goes: remove() on a folder never removes what is in it.
    fs::remove(paths.playtest_dir, ec);
    removed.folder_gone = !exists_as_anything(paths.playtest_dir);
    return removed;
}

PlaytestPaths old_layout_paths(const LibraryLocation& location) {
    return {location.working_dir / "playtest", location.working_dir / "sync-cache.json"};
}

bool has_old_layout(const LibraryLocation& location) {
    std::error_code ec;
    return fs::symlink_status(old_layout_paths(location).playtest_dir, ec).type() == fs::file_type::directory;
}

Result<PlaytestPaths> adopt_old_layout(const LibraryLocation& location, const fs::path& root, const std::string& slug) {
    if (!is_library_slug(slug)) return make_error("the playtest " + slug + " has no safe folder name");
    const PlaytestPaths old = old_layout_paths(location);
    const PlaytestPaths adopted = playtest_paths_of(root / slug);
    if (exists_as_anything(adopted.playtest_dir)) return make_error(path_text(adopted.playtest_dir) + " already exists");
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return make_error("creating " + path_text(root) + ": " + ec.message());
    fs::rename(old.playtest_dir, adopted.playtest_dir, ec);
    if (ec) return make_error("moving " + path_text(old.playtest_dir) + " to " + path_text(adopted.playtest_dir) + ": " + ec.message());
    if (exists_as_anything(old.cache_file) && !exists_as_anything(adopted.cache_file)) {
        fs::rename(old.cache_file, adopted.cache_file, ec);
    }
    return adopted;
}

std::string adopted_text(const fs::path& folder) { return "Moved the old playtest folder to " + path_text(folder); }

std::string left_alone_text(const std::string& reason) {
    return "The old playtest folder was left where it is: " + reason;
}

}  // namespace brenmoor
