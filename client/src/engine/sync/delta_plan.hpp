// The plan of a delta download, free of the disk and the network: which parts of the new file
// are taken from chunks the old file already has, and which byte ranges are asked of the server,
// the ranges joined so that one file never costs more than a bounded number of requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/chunk_index.hpp"

namespace brenmoor {

struct ChunkDigestHash {
    std::size_t operator()(const ChunkDigest& d) const noexcept {
        std::size_t h = 0;
        for (std::size_t i = 0; i < sizeof(std::size_t); ++i) h = (h << 8) | d[i];
        return h;
    }
};

// Where a chunk lies in the old file.
struct OldChunk {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};
// The old file's chunks by digest; of equal chunks, the first.
using OldChunks = std::unordered_map<ChunkDigest, OldChunk, ChunkDigestHash>;

// The chunk sizes a delta is taken with: an average of 4 KiB to 4 MiB, a minimum of at least a
// quarter of it and a maximum of at most eight times it. An index of other sizes, however
// well-formed, is not used (its file comes whole): cutting the old file into chunks of a few
// bytes would cost time and memory without bound, and huge ones would match nothing.
bool acceptable_delta_params(const ChunkParams& params);

using WantedChunks = std::unordered_set<ChunkDigest, ChunkDigestHash>;

// A search of the old file, chunk by chunk in file order, for the chunks the new index names:
// only those are kept (the first of equal ones), so the memory it takes follows the new index,
// whatever the old file's size. Searches of parts of one file share what they look for.
struct OldChunkSearch {
    std::shared_ptr<const WantedChunks> wanted;
    OldChunks found;
    std::uint64_t at = 0;  // where the next chunk starts in the old file
};
OldChunkSearch start_old_chunk_search(const ChunkIndex& index);
// The old file's next chunks.
void add_old_chunks(OldChunkSearch& search, std::span<const ChunkRecord> records);

// One piece of the new file, in order: copied from the old file at `from`, or fetched from the
// new file at `from`.
struct DeltaSegment {
    bool copy = false;
    std::uint64_t from = 0;
    std::uint64_t length = 0;
};

struct DeltaPlan {
    std::vector<DeltaSegment> segments;  // together, the new file from `start` to its end
    std::uint64_t copied = 0;
    std::uint64_t fetched = 0;
};

// Requests for the fetched ranges of one file (each a list of up to 64 ranges, or one range from
// a server that does not answer lists): past it, the shortest copied runs between them are
// fetched instead.
inline constexpr std::size_t kMaxDeltaRequests = 64 * 64;

// The new file's bytes from `start` on (a partial already holds those before it): a chunk the
// old file has (same digest and length) is copied, the others fetched; neighbouring pieces of
// one kind are joined. When more than `max_requests` ranges would be fetched, the copied runs
// between them are fetched instead, the shortest first, until they are few enough.
DeltaPlan plan_delta(const ChunkIndex& index, const OldChunks& old, std::uint64_t start,
                     std::size_t max_requests = kMaxDeltaRequests);

}  // namespace brenmoor
