// Content the playtest folder already holds is never downloaded: a stray file whose cache entry
// (still true: same size and time) names the digest of a file to download is moved into place
// instead of deleted, and a file to download that duplicates a present file is copied from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/records.hpp"
#include "sync/playtest_dir.hpp"
#include "sync/sync_cache.hpp"
#include "sync/sync_plan.hpp"
#include "sync/sync_report.hpp"

namespace brenmoor {

// Whether the stray file `relative` may be needed: its cache entry still describes it and names a
// digest in `wanted` (the manifest's digests).
bool stray_may_be_reused(const std::filesystem::path& playtest_dir, const std::string& relative, const SyncCache& cache,
                         const std::unordered_set<std::string_view>& wanted);

struct MovedFiles {
    std::size_t files = 0;  // manifest files now in place, taken off the download list
    std::uint64_t bytes = 0;
};

// Moves, for each file to download in turn, a kept stray of its digest over it (a rename inside
// the playtest folder) once hashing it proved its content; the strays used are taken off `strays`
// and their cache entries move with them. A stray that proves other, or a move that fails, leaves
// the file to download.
MovedFiles move_strays_into_place(const std::filesystem::path& playtest_dir, const std::vector<FileEntry>& files,
                                  std::vector<std::size_t>& downloads, std::vector<std::string>& strays,
                                  SyncCache& cache, const SyncReport& report, std::stop_token stop);

// A file on disk to copy a file to download from: `relative` under `root`, a playtest's folder.
struct CopySource {
    std::filesystem::path root;
    std::string relative;
    bool operator==(const CopySource&) const = default;
};
using CopySources = std::unordered_map<std::size_t, CopySource>;  // by manifest position

// For each file to download, a present file of the same digest to copy it from (a preserved path
// never, its content need not match), by manifest position.
CopySources local_duplicates(const std::filesystem::path& playtest_dir, const std::vector<FileEntry>& files,
                              const std::vector<CheckResult>& results, const std::vector<std::size_t>& downloads,
                              const std::vector<std::string>& preserve);

// Files to download that duplicate another file to download (the same digest, not empty, no copy
// source yet) are fetched once: the first of each digest in download order stays on the list, the
// others are taken off it and copied from that one once it is in place. By the fetched file's
// position, the positions that follow it, in download order.
using Followers = std::unordered_map<std::size_t, std::vector<std::size_t>>;
Followers fetch_duplicates_once(const std::vector<FileEntry>& files, std::vector<std::size_t>& downloads,
                                const CopySources& sources);

// Adds, for the files to download that have no source yet, a file of the same digest that
// another installed playtest holds, by that playtest's cache (an entry still true to the file's
// size and time). The copy is verified as any download is.
void add_library_sources(CopySources& sources, const std::vector<FileEntry>& files,
                         const std::vector<std::size_t>& downloads, const std::vector<PlaytestPaths>& neighbours);

}  // namespace brenmoor
