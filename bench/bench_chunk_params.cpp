// What a delta from OLD to NEW costs under each set of chunking parameters: the chunk index's size,
// the bytes of NEW's chunks that OLD does not hold (what a client fetches as ranges), their sum,
// and the time to cut NEW. Usage: bench_chunk_params OLD NEW. Each set has min = avg / 4 and
// max = avg * 4, the shape the dev server uses; when NEW is a zip archive, each set is measured
// with the member cuts too ("zip" after the average).
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "lib/chunk_index.hpp"
#include "lib/files.hpp"

namespace {

using namespace brenmoor;

std::string read_all(const char* path) {
    Result<std::string> bytes = read_whole_file(path);
    if (!bytes) std::fprintf(stderr, "%s\n", bytes.error().text().c_str());
    return bytes ? *bytes : std::string();
}

std::vector<ChunkRecord> chunks_of(const std::string& bytes, ChunkParams params) {
    Chunker chunker(params);
    std::vector<ChunkRecord> out;
    chunker.update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
    chunker.finish(out);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_chunk_params OLD NEW\n");
        return 2;
    }
    const std::string old_bytes = read_all(argv[1]);
    const std::string new_bytes = read_all(argv[2]);
    std::printf("%-10s %12s %14s %14s %10s %9s\n", "average", "index", "fetched", "total", "index/file", "cut ms");
    std::vector<ChunkParams> sets;
    for (const std::uint32_t avg : {2048u, 4096u, 8192u, 16384u, 32768u, 65536u}) {
        sets.push_back({avg / 4, avg, avg * 4});
        if (starts_zip_archive(new_bytes)) sets.push_back({avg / 4, avg, avg * 4, true});
    }
    for (const ChunkParams& params : sets) {
        std::set<ChunkDigest> held;
        for (const ChunkRecord& c : chunks_of(old_bytes, params)) held.insert(c.digest);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<ChunkRecord> wanted = chunks_of(new_bytes, params);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::uint64_t fetched = 0;
        for (const ChunkRecord& c : wanted) fetched += held.contains(c.digest) ? 0 : c.length;
        const std::uint64_t index = encode_chunk_index(ChunkIndex{params, new_bytes.size(), wanted}).size();
        const std::string average = std::to_string(params.avg_size) + (params.zip_members ? " zip" : "");
        std::printf("%-10s %12llu %14llu %14llu %9.2f%% %9.1f\n", average.c_str(), static_cast<unsigned long long>(index),
                    static_cast<unsigned long long>(fetched), static_cast<unsigned long long>(index + fetched),
                    100.0 * static_cast<double>(index) / static_cast<double>(new_bytes.size()), ms);
    }
    return 0;
}
