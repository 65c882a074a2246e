// sync-cache.json: what the client last knew about each synced file (size, modification time,
// BLAKE3), keyed by the manifest's spelling of its path.
#pragma once

#include <filesystem>

#include "lib/json_fast.hpp"
#include "lib/records.hpp"

namespace brenmoor {

using SyncCache = CacheEntries;

// Never fails: a missing, unreadable or undecodable file (one bad entry is enough) gives an
// empty cache.
SyncCache load_sync_cache(const std::filesystem::path& path);

// Writes compact JSON to a temporary file beside `path` and renames it into place, so a
// failed write never leaves a truncated cache. Failures are ignored.
void save_sync_cache(const std::filesystem::path& path, const SyncCache& cache);

}  // namespace brenmoor
