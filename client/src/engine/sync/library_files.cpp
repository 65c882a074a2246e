/*
 * Removes, moves and adopts whole playtest folders together with the cache file beside them. A
 * move tries a rename first and otherwise copies every file, checks each copy by its digest and
 * only then removes the source, using the same removal that uninstalls a playtest. A failed copy
 * is cleared away by that removal too. The old single-folder layout is adopted by rename alone.
 * Nothing here updates the library record; that is left to the caller.
 */
#include "sync/library_files.hpp"

#include <chrono>
#include <system_error>

#include "lib/blake3_hash.hpp"
#include "lib/files.hpp"
#include "lib/patterns.hpp"
#include "sync/folder_walk.hpp"
#include "sync/local_files.hpp"
#include "sync/verified_download.hpp"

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
    // symlink_status looks at a link itself, so a link with a missing target still counts. So does
    // a path that cannot be examined, as its type is then `none` and not `not_found`: in doubt the
    // place is taken.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// The digest of a whole open file, read through its descriptor.
std::optional<std::string> open_file_digest(const NewFile& file, const std::stop_token& stop) {
    const auto size = open_file_size(file);
    if (!size) return std::nullopt;
    return open_prefix_digest(file, *size, stop);
}

// Copies one file under `from` to the same place under `to`, with its time, and proves the copy
// by reading it back.
Status copy_verified(const fs::path& from, const fs::path& to, const std::string& relative, const std::stop_token& stop) {
    // The source is opened before anything is made under `to`, so an unreadable file leaves no
    // empty copy behind. The last argument says whether missing parent folders are created: not
    // for the source, but for the target.
    auto source_folder = open_parent_inside(from, relative, false);
    if (!source_folder) return source_folder.error();
    const fs::path name = last_component(relative);
    std::optional<OpenPartial> source = open_to_read(*source_folder, name);
    if (!source) return make_error(path_text(local_path_for(from, relative)) + " cannot be read");
    auto target_folder = open_parent_inside(to, relative, true);
    if (!target_folder) return target_folder.error();
    auto target = create_new_file(*target_folder, name);
    if (!target) return target.error();
    Blake3Hasher hasher;
    // The hash is taken from the bytes as they leave the source, so one read serves both the copy
    // and the later comparison.
    Status copied = read_open_file_pieces(source->file, 0, source->size, stop, [&](std::string_view piece) {
        hasher.update(piece);
        return write_new_file(*target, piece);
    });
    if (copied) {
        // A source whose time cannot be read is still copied; failing to set a time that was read
        // fails the copy.
        if (const auto mtime = open_file_mtime(source->file)) copied = set_open_file_mtime(*target, *mtime);
    }
    if (!copied) return copied;
    // The digest is none when the copy cannot be read back or a stop was asked for. None never
    // equals a digest, so those cases end here as errors too.
    if (open_file_digest(*target, stop) != hasher.finish()) {
        return make_error("the copy of " + path_text(local_path_for(from, relative)) + " does not match it");
    }
    return close_new_file(*target);
}

// The time of last progress, so that a large playtest does not flood the status line.
struct ProgressPace {
    std::chrono::steady_clock::time_point last{};
    bool due() {
        const auto now = std::chrono::steady_clock::now();
        // Counted from the last call that returned true: after one at 0 ms, calls at 100 and 200
        // ms return false and one at 300 ms returns true.
        if (now - last < std::chrono::milliseconds(250)) return false;
        last = now;
        return true;
    }
};

// Recreates folders and regular files only; the links the scan lists are not copied. On an error
// it returns at once and leaves what it has made for the caller to clear.
Status copy_folder(const PlaytestPaths& from, const PlaytestPaths& to, const std::function<void(std::string)>& progress,
                   const std::stop_token& stop) {
    const FolderScan scan = scan_folder(from.playtest_dir);
    std::error_code ec;
    fs::create_directories(to.playtest_dir, ec);
    if (ec) return make_error("creating " + path_text(to.playtest_dir) + ": " + ec.message());
    // Every folder, empty ones too: opening the parent of a name inside it makes it, never
    // through a link.
    for (const std::string& folder : scan.folders) {
        if (auto made = open_parent_inside(to.playtest_dir, folder + "/x", true); !made) return made.error();
    }
    ProgressPace pace;
    const std::string total = std::to_string(scan.files.size());
    for (std::size_t i = 0; i < scan.files.size(); ++i) {
        if (stop.stop_requested()) return make_error("stopped");
        // `i` files are finished at this point, so the count starts at 0. The line after the loop
        // ignores the pace so that the full count is told even when the last files went quickly.
        if (progress && pace.due()) progress(std::to_string(i) + " of " + total + " files");
        if (Status copied = copy_verified(from.playtest_dir, to.playtest_dir, scan.files[i].relative, stop); !copied) {
            return copied;
        }
    }
    if (progress) progress(total + " of " + total + " files");
    // The cache goes last, once all the files are in place. A playtest without one is copied all
    // the same.
    if (exists_as_anything(from.cache_file)) {
        fs::copy_file(from.cache_file, to.cache_file, fs::copy_options::overwrite_existing, ec);
        if (ec) return make_error("copying " + path_text(from.cache_file) + ": " + ec.message());
    }
    return Ok{};
}

}  // namespace

Result<RemovedFiles> remove_playtest_files(const PlaytestPaths& paths, const std::vector<std::string>& preserve,
                                           bool with_saves) {
    RemovedFiles removed;
    const FolderScan scan = scan_folder(paths.playtest_dir);
    std::vector<std::string> entries;
    for (const LocalFile& file : scan.files) entries.push_back(file.relative);
    // Links are removed as entries of their own, and the preserve patterns apply to them as to
    // files.
    entries.insert(entries.end(), scan.links.begin(), scan.links.end());
    for (const std::string& relative : entries) {
        if (!with_saves && is_preserved(preserve, relative)) {
            ++removed.kept;
            continue;
        }
        // The first failure ends the removal with the cache file still there, as that goes only
        // after the loop. Entries already removed stay removed.
        if (Status done = remove_entry(paths.playtest_dir, relative); !done) return done.error();
        ++removed.files;
    }
    remove_empty_folders(paths.playtest_dir, scan.folders);
    std::error_code ec;
    // A cache file that does not exist is no error: remove() then returns false and leaves `ec`
    // clear.
    fs::remove(paths.cache_file, ec);
    if (ec) return make_error("removing " + path_text(paths.cache_file) + ": " + ec.message());
    // Only an empty folder goes: remove() on a folder never removes what is in it.
    fs::remove(paths.playtest_dir, ec);
    // The folder itself is looked at, not `ec`: one that still holds a kept save stays, and that
    // is a normal result.
    removed.folder_gone = !exists_as_anything(paths.playtest_dir);
    return removed;
}

Result<MoveHow> move_playtest_folder(const PlaytestPaths& from, const PlaytestPaths& to,
                                     const std::function<void(std::string)>& progress, std::stop_token stop, bool copy) {
    // The clean-up after a failed copy depends on this check: it empties `to` completely, which
    // must not hold anything from before the move.
    if (exists_as_anything(to.playtest_dir)) return make_error(path_text(to.playtest_dir) + " already exists");
    std::error_code ec;
    fs::create_directories(to.playtest_dir.parent_path(), ec);
    if (ec) return make_error("creating " + path_text(to.playtest_dir.parent_path()) + ": " + ec.message());
    if (!copy) {
        // Within one volume the rename moves the whole tree without copying a file. `copy` skips
        // it and forces the verified copy.
        fs::rename(from.playtest_dir, to.playtest_dir, ec);
        if (!ec) {
            if (exists_as_anything(from.cache_file)) fs::rename(from.cache_file, to.cache_file, ec);
            return MoveHow::Renamed;
        }
        // Another volume, most likely: the copy below tells any other reason.
    }
    // Empty patterns and `true` make the clean-up take saves too: they are copies, and the
    // originals are still in `from`.
    if (Status copied = copy_folder(from, to, progress, stop); !copied) {
        (void)remove_playtest_files(to, {}, true);
        return with_context(copied.error(), "moving " + path_text(from.playtest_dir));
    }
    // Reached only when every file was copied and matched. If removing the source fails, the error
    // is returned and the complete copy stays in `to`.
    if (auto removed = remove_playtest_files(from, {}, true); !removed) return removed.error();
    return MoveHow::Copied;
}

PlaytestPaths old_layout_paths(const LibraryLocation& location) {
    return {location.working_dir / "playtest", location.working_dir / "sync-cache.json"};
}

bool has_old_layout(const LibraryLocation& location) {
    std::error_code ec;
    // A link named "playtest" does not count as the old layout, even when it leads to a folder.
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
    // There is no copy to fall back on: if `root` is on another volume the rename fails and the
    // old folder stays where it was.
    fs::rename(old.playtest_dir, adopted.playtest_dir, ec);
    if (ec) return make_error("moving " + path_text(old.playtest_dir) + " to " + path_text(adopted.playtest_dir) + ": " + ec.message());
    // A cache already at the new place is kept, since a rename could replace it.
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
