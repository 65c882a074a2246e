#include "sync/sync_cache.hpp"

#include <exception>

#include "lib/files.hpp"
#include "lib/json.hpp"
#include "lib/json_fast.hpp"

namespace brenmoor {

SyncCache load_sync_cache(const std::filesystem::path& path) {
    try {
        const Result<std::string> text = read_whole_file(path);
        if (!text) return {};
        auto cache = decode_cache_entries_text(*text);
        if (!cache) return {};
        return std::move(*cache);
    } catch (const std::exception&) {  // out of memory
        return {};
    }
}

void save_sync_cache(const std::filesystem::path& path, const SyncCache& cache) {
    try {
        // A failure leaves the old file: the next sync starts from whatever it holds.
        (void)write_file_atomically(path, encode_text(cache));
    } catch (const std::exception&) {  // out of memory
    }
}

}  // namespace brenmoor
