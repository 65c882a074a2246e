// The two large documents of a sync read with simdjson: the manifest reply (a record per file
// of the playtest) and sync-cache.json (an entry per file). Each reader gives exactly what the
// strict reader gives for the same text (decode_text, decode_map_text): the same value, or the
// same error. A well-formed document is read in one pass straight into the records; any text the
// fast pass does not take is read again the strict way, which then says what is wrong.
#pragma once

#include <string>
#include <unordered_map>

#include "lib/error.hpp"
#include "lib/records.hpp"

namespace brenmoor {

using CacheEntries = std::unordered_map<std::string, CacheEntry>;

// A text with room for simdjson's padding after its end (capacity() - size() >= 64) is read
// where it is; any other is copied first.
Result<ManifestResponse> decode_manifest_response_text(const std::string& text);
Result<CacheEntries> decode_cache_entries_text(const std::string& text);

}  // namespace brenmoor
