/*
 * Matches files by digest so that content already on disk is moved or copied rather than fetched.
 * Downloads are positions into `files`, and the functions pass work on by shrinking that list or
 * by filling `sources` under the same positions. A stray must still have its cache entry when the
 * move step runs, because that step looks its digest up there. The duplicate and library steps
 * both skip positions that already have a source, so what they do depends on what `sources` holds
 * when they are called.
 */
#include "sync/local_reuse.hpp"

#include "lib/manifest_paths.hpp"
#include "lib/patterns.hpp"
#include "sync/local_files.hpp"
#include "sync/verified_download.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

// Renames the stray over the manifest file's path, folders made as needed, never through a link,
// once its bytes proved to be the file's: its cache entry only said where to look (a file changed
// within the second its entry was made looks unchanged).
Status move_stray(const fs::path& playtest_dir, const std::string& stray, const FileEntry& file, std::stop_token stop) {
    const std::string& path = file.path;
    auto from = open_parent_inside(playtest_dir, stray, false);
    if (!from) return from.error();
    {
        const std::optional<OpenPartial> open = open_to_read(*from, last_component(stray));
        // Size is compared first, so a stray of the wrong length is turned down without being
        // hashed. `open` is gone at the end of this block, before the rename.
        if (!open || open->size != file.size || open_prefix_digest(open->file, open->size, std::move(stop)) != file.blake3) {
            return make_error("not the file's content");
        }
    }
    // Done only after the content is proved, so a rejected stray leaves no new folders behind.
    auto to = open_parent_inside(playtest_dir, path, true);
    if (!to) return to.error();
    return move_between(*from, last_component(stray), *to, last_component(path));
}

}  // namespace

bool stray_may_be_reused(const fs::path& playtest_dir, const std::string& relative, const SyncCache& cache,
                         const std::unordered_set<std::string_view>& wanted) {
    const auto cached = cache.find(relative);
    // The cache and digest tests come before the look at the disk, so a stray nobody wants costs
    // no file access.
    if (cached == cache.end() || !wanted.contains(cached->second.blake3)) return false;
    const LocalLook look = look_at(local_path_for(playtest_dir, relative));
    return look.regular && look.size == cached->second.size && look.mtime == cached->second.mtime;
}

MovedFiles move_strays_into_place(const fs::path& playtest_dir, const std::vector<FileEntry>& files,
                                  std::vector<std::size_t>& downloads, std::vector<std::string>& strays,
                                  SyncCache& cache, const SyncReport& report, std::stop_token stop) {
    MovedFiles moved;
    if (strays.empty()) return moved;
    std::unordered_map<std::string, std::size_t> by_digest;  // digest -> place in `strays`
    // The keys are copies because cache entries are erased in the loop below. For two strays of
    // one digest the first is kept: with x and y both D and two downloads of D, x serves the
    // first, the second stays a download and y stays in `strays`.
    for (std::size_t i = 0; i < strays.size(); ++i) by_digest.try_emplace(cache.at(strays[i]).blake3, i);
    std::vector<bool> used(strays.size(), false);
    std::vector<std::size_t> still;
    for (const std::size_t position : downloads) {
        const FileEntry& file = files[position];
        const auto found = by_digest.find(file.blake3);
        // `used` is tested before the move because a used stray is no longer at its old path. A
        // failed move leaves it unset, so a later file of that digest tries the stray again.
        if (found == by_digest.end() || used[found->second] ||
            !move_stray(playtest_dir, strays[found->second], file, stop)) {
            still.push_back(position);
            continue;
        }
        used[found->second] = true;
        // Copied out before the erase, which would leave a reference dangling. A rename keeps size
        // and modification time, so the entry stays true under the new path.
        CacheEntry entry = cache.at(strays[found->second]);
        cache.erase(strays[found->second]);
        cache.insert_or_assign(file.path, entry);
        ++moved.files;
        moved.bytes += file.size;
        report_file_state(report, file, FileSyncState::Present);
    }
    downloads = std::move(still);
    std::vector<std::string> left;
    for (std::size_t i = 0; i < strays.size(); ++i) {
        if (!used[i]) left.push_back(std::move(strays[i]));
    }
    strays = std::move(left);
    return moved;
}

CopySources local_duplicates(const fs::path& playtest_dir, const std::vector<FileEntry>& files,
                              const std::vector<CheckResult>& results, const std::vector<std::size_t>& downloads,
                              const std::vector<std::string>& preserve) {
    CopySources sources;
    if (downloads.empty()) return sources;
    std::unordered_map<std::string_view, std::size_t> present;  // digest -> a present file
    for (std::size_t i = 0; i < files.size(); ++i) {
        // `results` runs parallel to `files`, so `results[i]` must exist for every manifest
        // position.
        if (results[i].present && files[i].size > 0 && !is_preserved(preserve, files[i].path)) {
            present.try_emplace(files[i].blake3, i);
        }
    }
    for (const std::size_t position : downloads) {
        const auto found = present.find(files[position].blake3);
        if (found != present.end()) sources.emplace(position, CopySource{playtest_dir, files[found->second].path});
    }
    return sources;
}

Followers fetch_duplicates_once(const std::vector<FileEntry>& files, std::vector<std::size_t>& downloads,
                                const CopySources& sources) {
    Followers followers;
    std::unordered_map<std::string_view, std::size_t> first;  // digest -> the file fetched
    std::vector<std::size_t> kept;
    kept.reserve(downloads.size());
    for (const std::size_t position : downloads) {
        const FileEntry& file = files[position];
        // Such a file is kept but never becomes a leader, so no follower waits on it.
        if (file.size == 0 || sources.contains(position)) {
            kept.push_back(position);
            continue;
        }
        const auto [leader, fresh] = first.try_emplace(file.blake3, position);
        if (fresh) {
            kept.push_back(position);
        } else {
            followers[leader->second].push_back(position);
        }
    }
    downloads = std::move(kept);
    return followers;
}

void add_library_sources(CopySources& sources, const std::vector<FileEntry>& files,
                         const std::vector<std::size_t>& downloads, const std::vector<PlaytestPaths>& neighbours) {
    // Several positions may share a digest: if 3 and 5 both want D, one match gives both the same
    // source.
    std::unordered_map<std::string_view, std::vector<std::size_t>> wanted;  // digest -> files without a source
    for (const std::size_t position : downloads) {
        if (files[position].size > 0 && !sources.contains(position)) wanted[files[position].blake3].push_back(position);
    }
    for (const PlaytestPaths& neighbour : neighbours) {
        if (wanted.empty()) return;
        const SyncCache cache = load_sync_cache(neighbour.cache_file);
        for (const auto& [relative, entry] : cache) {
            const auto found = wanted.find(entry.blake3);
            // The path comes from another playtest's cache, so it is checked before being joined
            // to a folder.
            if (found == wanted.end() || !is_safe_manifest_path(relative)) continue;
            const LocalLook look = look_at(local_path_for(neighbour.playtest_dir, relative));
            // A stale entry leaves the digest wanted, so a later entry or neighbour can still
            // supply it.
            if (!look.regular || look.size != entry.size || look.mtime != entry.mtime) continue;
            for (const std::size_t position : found->second) sources.emplace(position, CopySource{neighbour.playtest_dir, relative});
            wanted.erase(found);
        }
    }
}

}  // namespace brenmoor
