// Decoding speed of the two large documents of a sync, the strict reader against the fast one
// on the same text: a manifest reply and a sync-cache.json of FILES entries (default 100,000,
// paths and hashes shaped like a real playtest's). Usage: bench_decode [FILES] [ROUNDS].
// Every figure is the best of ROUNDS runs (default 5), in MB/s of JSON text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "lib/json.hpp"
#include "lib/json_fast.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string hex_digest(std::size_t i) {
    static const char digits[] = "0123456789abcdef";
    std::string out(64, '0');
    std::size_t x = i * 2654435761u + 12345;
    for (char& c : out) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        c = digits[(x >> 60) & 15];
    }
    return out;
}

std::string path_of(std::size_t i) {
    return "content/folder" + std::to_string(i / 100) + "/asset_" + std::to_string(i) + ".bin";
}

brenmoor::ManifestResponse make_manifest(std::size_t files) {
    brenmoor::ManifestResponse m{"Tiles", 1700000000, {"game.exe", {}, {"saves/*"}}};
    for (std::size_t i = 0; i < files; ++i) m.manifest.files.push_back({path_of(i), hex_digest(i), 1000 + i});
    return m;
}

std::string make_cache_text(std::size_t files) {
    std::map<std::string, brenmoor::CacheEntry> cache;
    for (std::size_t i = 0; i < files; ++i) cache[path_of(i)] = {1000 + i, 1700000000 + i, hex_digest(i)};
    return brenmoor::encode_text(cache);
}

// The decoded value is freed after the clock stops: freeing is not decoding.
template <class Decode>
double best_mb_per_s(const std::string& text, int rounds, const Decode& decode) {
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        const auto decoded = decode();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!decoded) {
            std::fprintf(stderr, "decoding failed\n");
            std::exit(1);
        }
        best = std::max(best, static_cast<double>(text.size()) / 1e6 / seconds);
    }
    return best;
}

void report(const char* what, const std::string& text, double strict, double fast) {
    std::printf("%-16s %6.1f MB   strict %7.1f MB/s   fast %7.1f MB/s   %5.1fx\n", what,
                static_cast<double>(text.size()) / 1e6, strict, fast, fast / strict);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100'000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    const std::string manifest = brenmoor::encode_text(make_manifest(files));
    const double manifest_strict = best_mb_per_s(manifest, rounds, [&] {
        return brenmoor::decode_text<brenmoor::ManifestResponse>(manifest);
    });
    const double manifest_fast = best_mb_per_s(manifest, rounds, [&] {
        return brenmoor::decode_manifest_response_text(manifest);
    });
    report("manifest reply", manifest, manifest_strict, manifest_fast);

    const std::string cache = make_cache_text(files);
    const double cache_strict = best_mb_per_s(cache, rounds, [&] {
        return brenmoor::decode_map_text<brenmoor::CacheEntries>(cache);
    });
    const double cache_fast = best_mb_per_s(cache, rounds, [&] {
        return brenmoor::decode_cache_entries_text(cache);
    });
    report("sync-cache.json", cache, cache_strict, cache_fast);
    return 0;
}
