// Content-defined chunks of a large file and their index, the record a delta update is planned
// from. Chunk boundaries come from FastCDC with normalised chunking (Xia et al., "FastCDC: a Fast
// and Efficient Content-Defined Chunking Approach for Data Deduplication", USENIX ATC 2016): a
// gear hash over the bytes, a stricter mask before the average size and a looser one after it.
// A boundary depends only on the bytes just before it, so an edit moves the boundaries near it
// and leaves the others where they were.
//
// The index, as served (all integers little-endian):
//   "PTCI"  u16 version (1)  u16 digest bytes (16)
//   u32 min size  u32 average size  u32 max size
//   u64 file size  u32 chunk count
//   count times: u32 length, then the first `digest bytes` bytes of the chunk's BLAKE3
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/blake3_hash.hpp"
#include "lib/error.hpp"

namespace brenmoor {

struct ChunkParams {
    std::uint32_t min_size = 16 * 1024;
    std::uint32_t avg_size = 64 * 1024;
    std::uint32_t max_size = 256 * 1024;
};

// Files smaller than this get no index: a whole download costs little more than one.
inline constexpr std::uint64_t kChunkIndexFromSize = 1024 * 1024;
inline constexpr std::size_t kChunkDigestBytes = 16;
inline constexpr std::uint16_t kChunkIndexVersion = 1;

using ChunkDigest = std::array<std::uint8_t, kChunkDigestBytes>;

struct ChunkRecord {
    std::uint32_t length = 0;
    ChunkDigest digest{};
};

struct ChunkIndex {
    ChunkParams params;
    std::uint64_t file_size = 0;
    std::vector<ChunkRecord> chunks;
};

// The chunking a file of `size` bytes is indexed with: the smallest power-of-two average from
// 4 KiB to 64 KiB whose index stays within about 1 MiB (20 bytes a chunk), min a quarter of it and
// max four times it. Small chunks make scattered small changes cheap (every touched member header
// of a repacked archive costs about one chunk); the cap keeps the index that a delta fetches
// small for a large file. 4 KiB is the smallest average clients take.
ChunkParams chunk_params_for_size(std::uint64_t size);

// Whether the parameters can be chunked with: 64 <= min <= avg <= max <= 16 MiB, avg a power
// of two.
bool usable_chunk_params(const ChunkParams& params);

// Cuts a stream of bytes into chunks, piece by piece, hashing each chunk as it goes.
struct Chunker {
    explicit Chunker(ChunkParams p = {});

    // Feeds the next bytes; every chunk they complete is appended to `out`.
    void update(const std::uint8_t* data, std::size_t size, std::vector<ChunkRecord>& out);
    // Ends the stream: the last chunk, when it has any bytes, is appended to `out`.
    void finish(std::vector<ChunkRecord>& out);

    ChunkParams params;
    std::uint64_t mask_small = 0;  // before the average size: harder to cut
    std::uint64_t mask_large = 0;  // after it: easier
    std::uint64_t fingerprint = 0;
    std::uint32_t length = 0;  // of the chunk being cut
    blake3_hasher hasher;
};

// Every chunk of bytes held in memory.
std::vector<ChunkRecord> chunk_bytes(std::string_view bytes, ChunkParams params = {});

// The truncated digest of one chunk's bytes.
ChunkDigest chunk_digest(std::string_view bytes);

std::string encode_chunk_index(const ChunkIndex& index);

// Refuses anything that is not a well-formed index of version 1: a bad magic or version, unusable
// parameters, a chunk of length 0 or longer than the max size, a count that does not match the
// length, or lengths that do not add up to the file size.
Result<ChunkIndex> decode_chunk_index(std::string_view bytes);

}  // namespace brenmoor
