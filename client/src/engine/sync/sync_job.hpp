// The sync job: bring the playtest folder in line with the server's manifest for one playtest
// — fetch the manifest, delete stray files, check what is there against the cache and BLAKE3,
// download the rest — reporting status lines and per-file states to its SyncReport.
//
//   auto manifest = run_sync_job({slug, paths, http, report});
//   if (!manifest) report("Sync failed: " + manifest.error().text());
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "lib/records.hpp"
#include "net/http.hpp"
#include "sync/playtest_dir.hpp"
#include "sync/sync_report.hpp"

namespace brenmoor {

struct SyncJob {
    std::string slug;
    PlaytestPaths paths;
    HttpContext http;
    SyncReport report;
    std::stop_token stop;  // a stop ends the check and the transfers at once
    // Hash every file, trusting no cache entry, and rewrite the cache from what was hashed.
    bool verify = false;
    // The other installed playtests: files of the same content are copied from them, and a file
    // this playtest lacks may go as a delta against theirs at the same path. Never written to.
    std::vector<PlaytestPaths> neighbours = {};
    // The bytes free on the disk holding a folder; none: the file system's own figure.
    std::function<std::uint64_t(const std::filesystem::path&)> free_space = {};
};

struct SyncedFiles {
    ManifestResponse manifest;
    std::size_t fetched = 0;  // files found missing or damaged, and so downloaded (or moved)
};

// "Verified {n} files: {m} repaired" / "Verified {n} files: all intact"
std::string verify_summary_text(std::size_t files, std::size_t repaired);

// The manifest on success, and how many files had to be fetched; the last status line is
// "Sync complete: {name}", or the verify summary. A job that fails before its download phase leaves the cache file as
// it was; one whose downloads fail saves what it learned and then returns the download error. A
// stopped job does the same: every file already verified keeps its cache entry, and partial
// downloads stay for the next sync to take up; it fails with "Sync stopped".
Result<SyncedFiles> run_sync_job(const SyncJob& job);

}  // namespace brenmoor
