/*
 * Keeps a SyncCache on disk as encoded text. Loading turns a missing, unreadable or undecodable
 * file into a default cache; saving writes a temporary file and renames it over the target, so a
 * failed write leaves the old cache in place. Neither reports failure to the caller.
 */
#include "sync/sync_cache.hpp"

#include <exception>
#include <fstream>
#include <random>
#include <system_error>

#include "lib/json.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

fs::path temporary_beside(const fs::path& path) {
    std::random_device random;
    fs::path tmp = path;
    // Staying in the target's folder lets the rename replace it without crossing filesystems.
    tmp += "." + std::to_string(random()) + ".tmp";
    return tmp;
}

}  // namespace

SyncCache load_sync_cache(const fs::path& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return {};
        std::string text;
        char buffer[64 * 1024];
        // The last, short read fails yet still delivers bytes: 70000 bytes arrive as 65536, then
        // 4464.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            text.append(buffer, static_cast<std::size_t>(in.gcount()));
        }
        if (in.bad()) return {};
        auto cache = decode_text<SyncCache>(text);
        if (!cache) return {};
        return std::move(*cache);
    } catch (const std::exception&) {
        return {};
    }
}

void save_sync_cache(const fs::path& path, const SyncCache& cache) {
    try {
        const std::string text = encode_text(cache);
        const fs::path tmp = temporary_beside(path);
        std::error_code ec;
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (!out) return;
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            // Closing flushes, so a full disk shows up before the rename.
            out.close();
            if (!out) {
                fs::remove(tmp, ec);
                return;
            }
        }
        fs::rename(tmp, path, ec);
        if (ec) fs::remove(tmp, ec);
    } catch (const std::exception&) {
        // Best effort: the next sync starts from whatever the file holds.
    }
}

}  // namespace brenmoor
