// The sync job: bring the playtest folder in line with the server's manifest for one playtest
// — fetch the manifest, delete stray files, check what is there against the cache and BLAKE3,
// download the rest — reporting status lines and per-file states to its SyncReport.
//
//   auto manifest = run_sync_job({slug, paths, http, report});
//   if (!manifest) report("Sync failed: " + manifest.error().text());
#pragma once

#include <stop_token>
#include <string>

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
};

// The manifest on success. A job that fails before its download phase leaves the cache file as
// it was; one whose downloads fail saves what it learned and then returns the download error. A
// stopped job does the same: every file already verified keeps its cache entry, and partial
// downloads stay for the next sync to take up; it fails with "Sync stopped".
Result<ManifestResponse> run_sync_job(const SyncJob& job);

}  // namespace brenmoor
