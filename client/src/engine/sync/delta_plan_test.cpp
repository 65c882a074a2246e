#include "sync/delta_plan.hpp"

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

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
        const DeltaPlan plan = plan_delta(index, old_chunks_from(old), c.start, c.max_requests);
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

}  // namespace
}  // namespace brenmoor
