// Content-defined chunks of a large file and their index, the record a delta update is planned
// from. Chunk boundaries come from FastCDC with normalised chunking (Xia et al., "FastCDC: a Fast
// and Efficient Content-Defined Chunking Approach for Data Deduplication", USENIX ATC 2016): a
// gear hash over the bytes, a stricter mask before the average size and a looser one after it.
// A boundary depends only on the bytes just before it, so an edit moves the boundaries near it
// and leaves the others where they were.
//
// A zip archive is also cut around every member's local header (after its "PK\3\4" signature
// and where its name and extra field end), so that a header changed by a repack, a new time or
// size, costs the header's few bytes and not a whole chunk of the member behind it.
//
// The index, as served (all integers little-endian):
//   "PTCI"  u16 version (1, or 2 when it has flags)  u16 digest bytes (16)
//   u32 min size  u32 average size  u32 max size  [version 2: u32 flags, bit 0 zip members]
//   u64 file size  u32 chunk count
//   count times: u32 length, then the first `digest bytes` bytes of the chunk's BLAKE3
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <queue>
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
    bool zip_members = false;  // also cut around every zip member's local header
};

// Files smaller than this get no index: a whole download costs little more than one.
inline constexpr std::uint64_t kChunkIndexFromSize = 1024 * 1024;
inline constexpr std::size_t kChunkDigestBytes = 16;
inline constexpr std::uint16_t kChunkIndexVersion = 1;
inline constexpr std::uint16_t kChunkIndexFlagsVersion = 2;
inline constexpr std::uint32_t kChunkFlagZipMembers = 1;
// A cut that a zip member's header asks for is skipped while the chunk is shorter than this, so
// that no input, however made, cuts into chunks of a byte or two.
inline constexpr std::uint32_t kZipCutMinimum = 16;
// How far before a byte a zip member's header can begin and still end after it: the 30 fixed
// bytes and the longest name and extra field.
inline constexpr std::uint64_t kZipLookBehind = 30 + 2 * 65535;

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

// Whether bytes that begin a file begin a zip archive (a local header's signature).
bool starts_zip_archive(std::string_view first_bytes);

// The cuts a stream's zip member headers ask for, found as the bytes go by: after each local
// header signature ("PK\3\4" at s: a cut at s + 4) and where that header ends (s + 30 plus its
// name's and extra field's lengths, read at s + 26 and s + 28). Every signature counts, so the
// cuts depend on the bytes alone and not on where a scan began.
struct ZipMemberCuts {
    // Scans the next bytes; the cuts they reveal all lie after the bytes scanned before.
    void scan(const std::uint8_t* data, std::size_t size);
    // Drops every cut at or before `at`.
    void drop_through(std::uint64_t at);

    std::uint64_t seen = 0;        // where the next scanned byte lies in the stream
    std::uint64_t checked_to = 0;  // where the next signature to look for may start
    std::array<std::uint8_t, 3> tail{};  // the last bytes scanned, for what spans two pieces
    std::vector<std::uint64_t> waiting;  // headers whose lengths are still to come
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> due;
};

// Cuts a stream of bytes into chunks, piece by piece, hashing each chunk as it goes. A chunker
// may start anywhere in a file (`start`, a chunk beginning there); with zip members it needs the
// kZipLookBehind bytes before that first (look_behind), to know the headers that reach past it.
struct Chunker {
    explicit Chunker(ChunkParams p = {}, std::uint64_t start = 0);

    // The bytes just before `start`, before any update: up to kZipLookBehind of them count.
    void look_behind(const std::uint8_t* data, std::size_t size);
    // Feeds the next bytes; every chunk they complete is appended to `out`.
    void update(const std::uint8_t* data, std::size_t size, std::vector<ChunkRecord>& out);
    // Ends the stream: the last chunk, when it has any bytes, is appended to `out`.
    void finish(std::vector<ChunkRecord>& out);

    ChunkParams params;
    std::uint64_t position = 0;  // where the next byte lies in the file
    ZipMemberCuts zip;           // used with params.zip_members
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

// Written as version 1 unless it has a flag (zip members), so that a reader of version 1 still
// takes every index it can cut the same way.
std::string encode_chunk_index(const ChunkIndex& index);

// Refuses anything that is not a well-formed index of version 1 or 2: a bad magic or version,
// unknown flags, unusable parameters, a chunk of length 0 or longer than the max size, a count that does not match the
// length, or lengths that do not add up to the file size.
Result<ChunkIndex> decode_chunk_index(std::string_view bytes);

}  // namespace brenmoor
