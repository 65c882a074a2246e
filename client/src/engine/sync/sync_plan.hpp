// The decisions of a sync, free of the disk and the network: which local files are stray,
// which manifest paths are safe, whether a file can stay as it is, in which order files
// download, how a file path is written into a request, and the progress line's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/error.hpp"
#include "lib/manifest_paths.hpp"
#include "lib/records.hpp"

namespace brenmoor {

// One regular file found under the playtest folder.
struct LocalFile {
    std::string relative;  // components joined with '/', letter case as on disk
};

struct CleanupPlan {
    std::vector<std::size_t> deletions;  // positions in the scanned list, in scan order
    std::size_t kept = 0;                // stray files left alone because they are preserved
    std::vector<std::size_t> partials;   // "{path}.ptdl" of manifest paths, for a download to take up
};

// Stray files are those whose relative path is not a manifest path (exact, case-sensitive);
// preserved ones are kept and counted. The partial download of a manifest path ("{path}.ptdl")
// is not stray: it stays for the download to take up, unless the check finds the file present.
CleanupPlan plan_cleanup(const std::vector<LocalFile>& scanned, const RoleManifest& manifest);

// Whether every manifest path may be written under the playtest folder: the first unsafe path
// (the rule of is_safe_manifest_path) or repeated path fails with "unsafe path in manifest:
// {path}". With `fold_case`, paths that differ only in ASCII letter case repeat each other, as
// on Windows.
Status check_manifest_paths(const std::vector<FileEntry>& files, bool fold_case);

// The local paths of the manifest files at `positions`, in a list with one place per manifest
// file (the others left empty): only the files to download need one.
std::vector<std::filesystem::path> local_paths_for(const std::filesystem::path& playtest_dir,
                                                   const std::vector<FileEntry>& files,
                                                   const std::vector<std::size_t>& positions);

// The links the scan found, to tell whether a manifest path reaches its file through one (a
// folder on its way, or the file's own name). With `fold_case` letter case is ignored.
struct LinkSet {
    std::unordered_set<std::string> keys;
    bool fold_case = false;
};
LinkSet make_link_set(const std::vector<std::string>& links, bool fold_case);
bool reaches_through_link(const LinkSet& links, std::string_view path);

// What the disk says about a local file, when it could be read.
struct LocalMetadata {
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;  // whole seconds since 1970, 0 when earlier
};

// How the check of one manifest file goes on without reading the file.
enum class CheckStep {
    Present,     // keep it as it is, no cache entry
    NotPresent,  // download it, cache left alone
    Hash,        // hash it: present when the digest matches; the digest becomes a cache entry
};

// `exists` matters only for preserved paths, where any local file is kept; `metadata` is
// empty when there is no file or it cannot be read.
CheckStep decide_check(const FileEntry& entry, bool preserved, bool exists,
                       const std::optional<LocalMetadata>& metadata, const CacheEntry* cached);

struct CheckResult {
    bool present = false;
    std::optional<CacheEntry> new_entry;
};

// The order in which the check looks at the manifest files: the ones that take long to hash when
// they must be (1 MiB and more) first, largest first, so that no thread is left hashing a large
// file alone at the end while the others idle; then the rest in manifest order.
std::vector<std::size_t> check_order(const std::vector<FileEntry>& files);

// The positions of the files not present, ordered by size, smallest first; files of equal
// size keep manifest order.
std::vector<std::size_t> download_order(const std::vector<FileEntry>& files,
                                        const std::vector<CheckResult>& results);

// K: the number of files to download, at least 1 and at most 6.
std::size_t download_thread_count(std::size_t files);

struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t total_bytes = 0;
    std::size_t threads = 0;
};

// "Downloading {done}/{total} files — {downloaded} / {size} ({threads} at a time)", done capped
// at total.
std::string progress_line(const Progress& progress);

// The summed "size" of the files at `positions`, saturating instead of overflowing.
std::uint64_t total_size(const std::vector<FileEntry>& files, const std::vector<std::size_t>& positions);

// The free space check made before any download: "Not enough disk space for {name}: {needed}
// needed, {available} free on {folder}" when `available` is less than `needed`.
Status check_free_space(std::string_view name, std::uint64_t needed, std::uint64_t available,
                        const std::filesystem::path& folder);

}  // namespace brenmoor
