#include "sync/sync_job.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/blake3_hash.hpp"
#include "lib/files.hpp"
#include "lib/patterns.hpp"
#include "lib/text.hpp"
#include "net/api_paths.hpp"
#include "sync/download.hpp"
#include "sync/folder_walk.hpp"
#include "sync/library.hpp"
#include "sync/local_files.hpp"
#include "sync/local_reuse.hpp"
#include "sync/sync_cache.hpp"
#include "sync/sync_plan.hpp"
#include "sync/sync_stop.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

void send_status(const SyncJob& job, std::string text) { report_status(job.report, std::move(text)); }

// The manifest, and the content host its reply names (when it names a usable one).
Result<ManifestResponse> fetch_manifest(const SyncJob& job, std::optional<std::string>& content_base) {
    HttpRequest request = build_request(job.http, HttpMethod::Get, api::manifest(job.slug));
    request.accept_compressed = true;
    const auto reply = send_and_read(job.http, request);
    if (!reply) return reply.error();
    content_base = content_base_from(reply->header("x-content-base"));
    return decode_json<ManifestResponse>(reply->url, reply->body);
}

struct CleanedUp {
    bool cache_changed = false;
    LinkSet links;                      // found by the scan and left exactly as they are
    std::vector<std::string> partials;  // partial downloads of manifest files, kept for now
    std::vector<std::string> strays;    // stray files a file to download may be moved from, kept for now
    std::vector<std::string> folders;   // the scan's folders, when strays were kept: to remove when empty
};

Status delete_stray(const SyncJob& job, const std::string& relative, SyncCache& cache, bool& cache_changed) {
    send_status(job, "Deleting " + relative);
    if (Status deleted = delete_inside(job.paths.playtest_dir, relative); !deleted) {
        return with_context(std::move(deleted.error()), "deleting " + relative);
    }
    cache_changed |= cache.erase(relative) > 0;
    return Ok{};
}

// Deletes the stray files, then the folders left empty; fails on the first file that cannot
// be deleted. Links are neither stray files nor folders: they stay, preserved or not. One walk
// serves both steps: deleting files adds no folder, so the folder list stays true.
Result<CleanedUp> clean_up(const SyncJob& job, const RoleManifest& manifest, const FolderScan& scan, SyncCache& cache) {
    const CleanupPlan plan = plan_cleanup(scan.files, manifest);
    CleanedUp cleaned;
    std::unordered_set<std::string_view> wanted;
    if (!plan.deletions.empty()) {
        for (const FileEntry& file : manifest.files) wanted.insert(file.blake3);
    }
    for (const std::size_t position : plan.deletions) {
        const LocalFile& file = scan.files[position];
        if (stray_may_be_reused(job.paths.playtest_dir, file.relative, cache, wanted)) {
            cleaned.strays.push_back(file.relative);
            continue;
        }
        if (Status deleted = delete_stray(job, file.relative, cache, cleaned.cache_changed); !deleted) return deleted.error();
    }
    if (plan.kept > 0) send_status(job, "Kept " + std::to_string(plan.kept) + " preserved file(s)");
    remove_empty_folders(job.paths.playtest_dir, scan.folders);
    cleaned.links = make_link_set(scan.links, kFileNamesIgnoreCase);
    for (const std::size_t position : plan.partials) cleaned.partials.push_back(scan.files[position].relative);
    if (!cleaned.strays.empty()) cleaned.folders = scan.folders;
    return cleaned;
}

// The partial downloads kept by the clean-up whose file the check found present: nothing will
// take them up, so they go.
Status drop_unneeded_partials(const SyncJob& job, const std::vector<std::string>& partials,
                              const std::vector<FileEntry>& files, const std::vector<std::size_t>& downloads) {
    if (partials.empty()) return Ok{};
    std::unordered_set<std::string_view> needed;
    for (const std::size_t position : downloads) needed.insert(files[position].path);
    for (const std::string& partial : partials) {
        if (needed.contains(std::string_view(partial).substr(0, partial.size() - kPartialDownloadSuffix.size()))) continue;
        send_status(job, "Deleting " + partial);
        if (Status deleted = delete_inside(job.paths.playtest_dir, partial); !deleted) {
            return with_context(std::move(deleted.error()), "deleting " + partial);
        }
    }
    return Ok{};
}

CheckResult check_file(const FileEntry& entry, const OpenFolder& root, const RoleManifest& manifest,
                       const SyncCache& cache, const LinkSet& links) {
    const bool preserved = is_preserved(manifest.preserve, entry.path);
    // A file reached through a link is never read: the download refuses to write through it.
    if (!preserved && reaches_through_link(links, entry.path)) return {false, std::nullopt};
    const LocalLook look = look_inside(root, entry.path);
    std::optional<LocalMetadata> metadata;
    if (look.regular) metadata = LocalMetadata{look.size, look.mtime};
    const auto cached = cache.find(entry.path);
    switch (decide_check(entry, preserved, look.exists, metadata, cached == cache.end() ? nullptr : &cached->second)) {
        case CheckStep::Present:
            return {true, std::nullopt};
        case CheckStep::NotPresent:
            return {false, std::nullopt};
        case CheckStep::Hash:
            break;
    }
    const auto digest = hash_file(local_path_for(root.path, entry.path));
    if (!digest) return {false, std::nullopt};
    return {*digest == entry.blake3, CacheEntry{look.size, look.mtime, *digest}};
}

// Runs `work(i)` for every i below `count` on a few threads, which are joined before it returns.
template <class Work>
void parallel_for(std::size_t count, Work&& work) {
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < std::min(threads, count); ++t) pool.emplace_back(run);
    run();
}

// Files not looked at because of a stop stay not present.
std::vector<CheckResult> check_files(const RoleManifest& manifest, const OpenFolder& root, const SyncCache& cache,
                                     const LinkSet& links, const std::stop_token& stop) {
    std::vector<CheckResult> results(manifest.files.size());
    const std::vector<std::size_t> order = check_order(manifest.files);
    parallel_for(order.size(), [&](std::size_t n) {
        if (stop.stop_requested()) return;
        const std::size_t i = order[n];
        results[i] = check_file(manifest.files[i], root, manifest, cache, links);
    });
    return results;
}

// Moves kept strays over the files to download that they hold, then deletes the strays left.
Result<MovedFiles> reuse_strays(const SyncJob& job, const std::vector<FileEntry>& files, std::vector<std::size_t>& downloads,
                                CleanedUp& cleaned, SyncCache& cache, bool& cache_changed) {
    if (cleaned.strays.empty()) return MovedFiles{};
    MovedFiles moved = move_strays_into_place(job.paths.playtest_dir, files, downloads, cleaned.strays, cache, job.report, job.stop);
    cache_changed |= moved.files > 0;
    for (const std::string& stray : cleaned.strays) {
        if (Status deleted = delete_stray(job, stray, cache, cache_changed); !deleted) return deleted.error();
    }
    remove_empty_folders(job.paths.playtest_dir, cleaned.folders);
    return moved;
}

// The bytes the downloads will add before any of them replaces an old file: each file's whole
// size (a delta or a copy is written beside the old version until the rename), less what its
// partial download already holds.
std::uint64_t peak_bytes_needed(const std::vector<FileEntry>& files, const std::vector<std::size_t>& order,
                                const OpenFolder& root) {
    std::uint64_t needed = 0;
    for (const std::size_t position : order) {
        const FileEntry& file = files[position];
        const LocalLook partial = look_inside(root, file.path + std::string(kPartialDownloadSuffix));
        const std::uint64_t held = partial.regular && partial.size < file.size ? partial.size : 0;
        const std::uint64_t more = file.size - held;
        needed = more > UINT64_MAX - needed ? UINT64_MAX : needed + more;
    }
    return needed;
}

Status check_room(const SyncJob& job, const std::string& name, std::uint64_t needed) {
    const fs::path& folder = job.paths.playtest_dir;
    // A figure that cannot be read refuses nothing.
    const std::uint64_t free = job.free_space ? job.free_space(folder) : free_space_at(folder).value_or(UINT64_MAX);
    return check_free_space(name, needed, free, folder);
}

struct Downloaded {
    DownloadOutcome outcome;
    std::optional<std::string> content_fallback;  // the line naming a failed content host
};

Downloaded download_missing(const SyncJob& job, const ManifestResponse& manifest, std::vector<std::size_t> order,
                            const CopySources& duplicates, const std::vector<fs::path>& lenders,
                            const std::optional<std::string>& content_base) {
    const std::uint64_t bytes = total_size(manifest.manifest.files, order);
    if (order.empty()) {
        send_status(job, "Nothing to download");
    } else {
        send_status(job, "Downloading " + std::to_string(order.size()) + " file(s), " + size_text(bytes));
    }
    const std::vector<fs::path> local_paths = local_paths_for(job.paths.playtest_dir, manifest.manifest.files, order);
    const Followers followers = fetch_duplicates_once(manifest.manifest.files, order, duplicates);
    ContentHost host;
    if (content_base) host.base = *content_base;
    DownloadPhase phase{job.slug, job.paths.playtest_dir, &manifest.manifest.files, &local_paths, std::move(order),
                        job.http, job.report, job.stop, &duplicates, &lenders, content_base ? &host : nullptr,
                        &followers};
    DownloadOutcome outcome = run_download_phase(phase);
    return {std::move(outcome), content_fallback_line(phase.content)};
}

}  // namespace

std::string verify_summary_text(std::size_t files, std::size_t repaired) {
    const std::string verified = "Verified " + std::to_string(files) + " files: ";
    return repaired == 0 ? verified + "all intact" : verified + std::to_string(repaired) + " repaired";
}

Result<SyncedFiles> run_sync_job(const SyncJob& job) {
    send_status(job, "Fetching manifest…");
    // Reading the cache and walking the playtest folder only read the disk: both are done while
    // the manifest is on its way and its paths are checked (an unsafe path ends the job after
    // the clean-up).
    auto cache_read = std::async(std::launch::async, load_sync_cache, std::cref(job.paths.cache_file));
    auto folder_scan = std::async(std::launch::async, scan_folder, std::cref(job.paths.playtest_dir));
    std::optional<std::string> content_base;
    auto manifest_reply = fetch_manifest(job, content_base);
    if (!manifest_reply) return manifest_reply.error();
    const Status paths_safe = check_manifest_paths(manifest_reply->manifest.files, kFileNamesIgnoreCase);
    const ManifestResponse& manifest = *manifest_reply;
    const auto& files = manifest.manifest.files;
    for (const auto& file : files) report_file_state(job.report, file, FileSyncState::NotPresent);

    std::error_code ec;
    fs::create_directories(job.paths.playtest_dir, ec);
    if (ec) return make_error("creating " + path_text(job.paths.playtest_dir) + ": " + ec.message());

    // A verify starts from an empty cache: what it saves is exactly what it hashed and fetched.
    SyncCache cache = job.verify ? SyncCache{} : cache_read.get();
    bool cache_changed = job.verify;
    auto cleaned = clean_up(job, manifest.manifest, folder_scan.get(), cache);
    if (!cleaned) return cleaned.error();
    cache_changed |= cleaned->cache_changed;
    if (!paths_safe) return paths_safe.error();

    send_status(job, "Checking " + std::to_string(files.size()) + " files…");
    const auto root = open_folder(job.paths.playtest_dir);
    if (!root) return root.error();

    const std::vector<CheckResult> results = check_files(manifest.manifest, *root, cache, cleaned->links, job.stop);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (results[i].new_entry) {
            cache.insert_or_assign(files[i].path, *results[i].new_entry);
            cache_changed = true;
        }
        if (results[i].present) {
            report_file_state(job.report, files[i], FileSyncState::Present);
        }
    }

    if (job.stop.stop_requested()) {
        if (cache_changed) save_sync_cache(job.paths.cache_file, cache);
        return make_error(std::string(kSyncStoppedText));
    }
    std::vector<std::size_t> downloads = download_order(files, results);
    const std::size_t fetched = downloads.size();
    const std::uint64_t needed = total_size(files, downloads);
    const auto moved = reuse_strays(job, files, downloads, *cleaned, cache, cache_changed);
    if (!moved) {
        if (cache_changed) save_sync_cache(job.paths.cache_file, cache);
        return moved.error();
    }
    if (Status dropped = drop_unneeded_partials(job, cleaned->partials, files, downloads); !dropped) {
        if (cache_changed) save_sync_cache(job.paths.cache_file, cache);
        return dropped.error();
    }
    CopySources duplicates = local_duplicates(job.paths.playtest_dir, files, results, downloads, manifest.manifest.preserve);
    add_library_sources(duplicates, files, downloads, job.neighbours);
    std::vector<fs::path> lenders;
    for (const PlaytestPaths& neighbour : job.neighbours) lenders.push_back(neighbour.playtest_dir);
    if (Status room = check_room(job, manifest.name, peak_bytes_needed(files, downloads, *root)); !room) {
        if (cache_changed) save_sync_cache(job.paths.cache_file, cache);
        return room.error();
    }
    auto [outcome, content_fallback] = download_missing(job, manifest, std::move(downloads), duplicates, lenders, content_base);
    for (auto& [path, entry] : outcome.new_entries) cache.insert_or_assign(std::move(path), std::move(entry));
    // Writing back exactly what was read would only cost time (13 MB for 100,000 files); an empty
    // cache is written all the same, so that a missing or unreadable file is replaced.
    if (cache_changed || !outcome.new_entries.empty() || cache.empty()) save_sync_cache(job.paths.cache_file, cache);
    if (outcome.error) {
        if (job.stop.stop_requested()) return make_error(std::string(kSyncStoppedText));
        return std::move(*outcome.error);
    }

    if (const std::uint64_t reused = moved->bytes + outcome.reused; reused > 0) {
        send_status(job, "Reused " + size_text(reused) + " of " + size_text(needed) + " from local files");
    }
    if (content_fallback) send_status(job, *content_fallback);
    send_status(job, job.verify ? verify_summary_text(files.size(), fetched) : "Sync complete: " + manifest.name);
    return SyncedFiles{std::move(*manifest_reply), fetched};
}

}  // namespace brenmoor
