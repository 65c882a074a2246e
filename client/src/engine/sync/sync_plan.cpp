#include "sync/sync_plan.hpp"

#include <algorithm>
#include <memory_resource>
#include <unordered_set>

#include "lib/case_fold.hpp"
#include "lib/files.hpp"
#include "lib/patterns.hpp"
#include "lib/strings.hpp"
#include "lib/text.hpp"
#include "sync/local_files.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

CleanupPlan plan_cleanup(const std::vector<LocalFile>& scanned, const RoleManifest& manifest) {
    std::pmr::monotonic_buffer_resource arena;  // the set's nodes, freed at once
    // Holds views into the manifest's strings, so the manifest must stay unchanged while the set
    // is in use. The arena is declared first so that it outlives the set.
    std::pmr::unordered_set<std::string_view> wanted(&arena);
    wanted.reserve(manifest.files.size());
    for (const auto& file : manifest.files) wanted.insert(file.path);

    CleanupPlan plan;
    for (std::size_t i = 0; i < scanned.size(); ++i) {
        const std::string& relative = scanned[i].relative;
        if (wanted.contains(relative)) continue;
        // With "a/b" in the manifest, "a/b.ptdl" lands here; if "a/b" is not listed, it falls
        // through and is treated like other stray files. Testing this before the preserve patterns
        // keeps such partials out of the kept count.
        if (relative.ends_with(kPartialDownloadSuffix) &&
            wanted.contains(std::string_view(relative).substr(0, relative.size() - kPartialDownloadSuffix.size()))) {
            plan.partials.push_back(i);
            continue;
        }
        if (is_preserved(manifest.preserve, relative)) {
            ++plan.kept;
            continue;
        }
        plan.deletions.push_back(i);
    }
    return plan;
}

Status check_manifest_paths(const std::vector<FileEntry>& files, bool fold_case) {
    std::vector<std::string_view> names;
    names.reserve(files.size());
    for (const auto& file : files) names.push_back(file.path);
    if (auto unsafe = first_unsafe_manifest_path(names, fold_case)) return make_error("unsafe path in manifest: " + *unsafe);
    return Ok{};
}

std::vector<fs::path> local_paths_for(const fs::path& playtest_dir, const std::vector<FileEntry>& files,
                                      const std::vector<std::size_t>& positions) {
    // Sized to the whole manifest so that a manifest position indexes it directly; each entry of
    // positions must be below files.size().
    std::vector<fs::path> paths(files.size());
    for (const std::size_t position : positions) paths[position] = local_path_for(playtest_dir, files[position].path);
    return paths;
}

LinkSet make_link_set(const std::vector<std::string>& links, bool fold_case) {
    LinkSet set;
    set.fold_case = fold_case;
    for (const auto& link : links) set.keys.insert(fold_case ? unicode_fold(link) : link);
    return set;
}

bool reaches_through_link(const LinkSet& links, std::string_view path) {
    if (links.keys.empty()) return false;
    const std::string key = links.fold_case ? unicode_fold(path) : std::string(path);
    // For "a/b/c" this looks up "a", then "a/b"; the full path is looked up after the loop.
    // Cutting at slashes keeps a link "a" from matching "ab/c".
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
        if (links.keys.contains(key.substr(0, slash))) return true;
    }
    return links.keys.contains(key);
}

CheckStep decide_check(const FileEntry& entry, bool preserved, bool exists,
                       const std::optional<LocalMetadata>& metadata, const CacheEntry* cached) {
    // Comes before the metadata test, so a preserved file that exists but cannot be read is still
    // kept. A preserved file that is missing goes on to be downloaded.
    if (preserved && exists) return CheckStep::Present;
    if (!metadata) return CheckStep::NotPresent;
    if (metadata->size != entry.size) return CheckStep::NotPresent;
    // Equal size and mtime let the cached digest stand in for hashing, whichever way the
    // comparison turns out. A null or outdated entry leads to Hash.
    if (cached && cached->size == metadata->size && cached->mtime == metadata->mtime) {
        return cached->blake3 == entry.blake3 ? CheckStep::Present : CheckStep::NotPresent;
    }
    return CheckStep::Hash;
}

std::vector<std::size_t> check_order(const std::vector<FileEntry>& files) {
    constexpr std::uint64_t kLarge = std::uint64_t{1} << 20;
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sizes 5, 2 MiB, 10, 3 MiB give positions 3, 1, 0, 2: the partition moves the large ones
    // forward, and only that front part is sorted.
    const auto small = std::stable_partition(order.begin(), order.end(),
                                             [&](std::size_t i) { return files[i].size >= kLarge; });
    std::stable_sort(order.begin(), small, [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
    return order;
}

std::vector<std::size_t> download_order(const std::vector<FileEntry>& files, const std::vector<CheckResult>& results) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!results[i].present) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].size < files[b].size; });
    return order;
}

std::size_t download_thread_count(std::size_t files) { return std::clamp<std::size_t>(files, 1, 6); }

std::string progress_line(const Progress& p) {
    return "Downloading " + std::to_string(std::min(p.done, p.total)) + "/" + std::to_string(p.total) + " files — " +
           size_text(p.downloaded) + " / " + size_text(p.total_bytes) + " (" + std::to_string(p.threads) + " at a time)";
}

std::uint64_t total_size(const std::vector<FileEntry>& files, const std::vector<std::size_t>& positions) {
    std::uint64_t total = 0;
    for (const std::size_t position : positions) {
        const std::uint64_t size = files[position].size;
        // Compares against the room left before adding, since the unsigned sum would wrap to a
        // small number and let the space check pass.
        total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
    }
    return total;
}

Status check_free_space(std::string_view name, std::uint64_t needed, std::uint64_t available, const fs::path& folder) {
    if (available >= needed) return Ok{};
    return make_error("Not enough disk space for " + std::string(name) + ": " + size_text(needed) + " needed, " +
                      size_text(available) + " free on " + path_text(folder));
}

}  // namespace brenmoor
