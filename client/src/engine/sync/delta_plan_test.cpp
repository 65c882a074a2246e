#include "sync/delta_plan.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

// The number goes into a byte that ChunkDigestHash reads, so different numbers differ in hash as
// well as in digest.
ChunkDigest digest(std::uint8_t n) {
    ChunkDigest d{};
    d[0] = n;
    return d;
}

// A new file of chunks named by number and length; the old file has those of `old_names`.
struct PlanCase {
    const char* what;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> new_chunks;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> old_chunks;
    std::uint64_t start;
    std::size_t max_requests;
    std::vector<DeltaSegment> expected;
};

TEST(DeltaPlan, CopiesWhatTheOldFileHasFetchesTheRestAndBoundsTheRequests) {
    const std::vector<PlanCase> cases = {
        {"all known, in order: one copy", {{1, 10}, {2, 20}}, {{1, 10}, {2, 20}}, 0, 64, {{true, 0, 30}}},
        {"one new chunk in the middle", {{1, 10}, {9, 5}, {2, 20}}, {{1, 10}, {2, 20}}, 0, 64,
         {{true, 0, 10}, {false, 10, 5}, {true, 10, 20}}},
        {"chunks moved: two copies", {{2, 20}, {1, 10}}, {{1, 10}, {2, 20}}, 0, 64, {{true, 10, 20}, {true, 0, 10}}},
        {"same digest, other length: fetched", {{1, 11}}, {{1, 10}}, 0, 64, {{false, 0, 11}}},
        {"new chunks side by side: one range", {{8, 5}, {9, 5}, {1, 10}}, {{1, 10}}, 0, 64,
         {{false, 0, 10}, {true, 0, 10}}},
        {"from the middle of a copied chunk", {{1, 10}, {2, 20}}, {{1, 10}, {2, 20}}, 15, 64, {{true, 15, 15}}},
        {"from the middle of a fetched chunk", {{1, 10}, {9, 20}}, {{1, 10}}, 12, 64, {{false, 12, 18}}},
        {"past the end: nothing", {{1, 10}}, {{1, 10}}, 10, 64, {}},
        {"too many ranges: the shortest gap fetched", {{7, 5}, {1, 10}, {8, 5}, {2, 3}, {9, 5}}, {{1, 10}, {2, 3}}, 0, 2,
         {{false, 0, 5}, {true, 0, 10}, {false, 15, 13}}},
        {"one range at most: everything between fetched", {{7, 5}, {1, 10}, {8, 5}, {2, 3}, {9, 5}}, {{1, 10}, {2, 3}}, 0, 1,
         {{false, 0, 28}}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        ChunkIndex index;
        for (const auto& [n, length] : c.new_chunks) {
            index.chunks.push_back({length, digest(n)});
            index.file_size += length;
        }
        std::vector<ChunkRecord> old;
        for (const auto& [n, length] : c.old_chunks) old.push_back({length, digest(n)});
        OldChunkSearch search = start_old_chunk_search(index);
        add_old_chunks(search, old);
        const DeltaPlan plan = plan_delta(index, search.found, c.start, c.max_requests);
        ASSERT_EQ(plan.segments.size(), c.expected.size());
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(plan.segments[i].copy, c.expected[i].copy) << i;
            EXPECT_EQ(plan.segments[i].from, c.expected[i].from) << i;
            EXPECT_EQ(plan.segments[i].length, c.expected[i].length) << i;
            total += plan.segments[i].length;
        }
        EXPECT_EQ(total, index.file_size - std::min(index.file_size, c.start));
        EXPECT_EQ(plan.copied + plan.fetched, total);
    }
}


TEST(DeltaParams, ADeltaIsTakenOnlyWithChunkSizesWithinBounds) {
    struct Case {
        ChunkParams params;
        bool taken;
    };
    const Case cases[] = {
        {{16 * 1024, 64 * 1024, 256 * 1024}, true},      // what the server makes
        {{1024, 4096, 32 * 1024}, true},                 // the smallest average, the widest spread
        {{1024 * 1024, 4 << 20, 32 << 20}, false},       // the largest average, but a max past the format's
        {{1024 * 1024, 4 << 20, 16 << 20}, true},
        {{64, 64, 64}, false},                           // the hostile index: a chunk every 64 bytes
        {{512, 2048, 8192}, false},                      // an average below 4 KiB
        {{2 << 20, 8 << 20, 16 << 20}, false},           // an average above 4 MiB
        {{16 * 1024 - 1, 64 * 1024, 256 * 1024}, false}, // a minimum below a quarter of the average
        {{16 * 1024, 64 * 1024, 512 * 1024 + 1}, false}, // a maximum above eight times it
        {{16 * 1024, 60000, 256 * 1024}, false},         // not a power of two: not chunkable at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(acceptable_delta_params(c.params), c.taken)
            << c.params.min_size << " " << c.params.avg_size << " " << c.params.max_size;
    }
}

// Bytes that repeat nowhere: a xorshift stream from `seed`.
std::string noise(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 56);
    }
    return out;
}

// An old file a thousand times the new one, with the new bytes somewhere inside: the search
// keeps no more chunks than the new index names, and those it keeps make most of the new file.
TEST(OldChunkSearch, KeepsOnlyWhatTheNewIndexNamesWhateverTheOldFilesSize) {
    const std::string fresh = noise(128 * 1024, 1);
    const ChunkParams params{1024, 4096, 32 * 1024};  // the smallest chunks taken: the most of them
    const ChunkIndex index{params, fresh.size(), chunk_bytes(fresh, params)};
    OldChunkSearch search = start_old_chunk_search(index);
    Chunker chunker(index.params);
    std::vector<ChunkRecord> records;
    const auto feed = [&](const std::string& piece) {
        chunker.update(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), records);
        add_old_chunks(search, records);
        records.clear();
    };
    constexpr int kPieces = 1000;
    for (int i = 0; i < kPieces; ++i) feed(i == kPieces / 2 ? fresh : noise(fresh.size(), 100 + i));
    chunker.finish(records);
    add_old_chunks(search, records);

    EXPECT_EQ(search.at, std::uint64_t{kPieces} * fresh.size());
    EXPECT_LE(search.found.size(), index.chunks.size());
    const DeltaPlan plan = plan_delta(index, search.found, 0);
    EXPECT_GE(plan.copied, fresh.size() - 2 * index.params.max_size);
    for (const auto& [digest_, where] : search.found) {
        EXPECT_GE(where.offset, std::uint64_t{kPieces / 2} * fresh.size() - index.params.max_size);
    }
}

}  // namespace
}  // namespace brenmoor
