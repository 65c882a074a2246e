/*
 * Checks how chunk sizes are chosen for a file, how bytes are cut and hashed into chunks, and how
 * the resulting index is written and read back. The inputs are pseudo-random strings from fixed
 * seeds, so a failure repeats on the next run. The chunks from chunk_bytes serve as the reference:
 * they are compared with the same data fed in pieces, with the chunks of edited copies, and with
 * what survives encoding and decoding. The tests share no state, as each builds its own data.
 */
#include "lib/chunk_index.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace brenmoor {
namespace {

std::string random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xff);
    return out;
}

// The chunk start offsets of `bytes`.
std::vector<std::uint64_t> boundaries(const std::vector<ChunkRecord>& chunks) {
    // The sum is pushed before the length is added, so entry i is the start of chunk i: lengths
    // 10, 20, 30 give 0, 10, 30, and the total is left out.
    std::vector<std::uint64_t> out;
    std::uint64_t at = 0;
    for (const ChunkRecord& c : chunks) {
        out.push_back(at);
        at += c.length;
    }
    return out;
}

TEST(ChunkParamsForSize, SmallChunksWhileTheIndexStaysWithinAMebibyte) {
    struct Case {
        std::uint64_t size;
        std::uint32_t avg;
    };
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
    // At 20 bytes a chunk, 200 MiB in 4 KiB chunks needs 51200 records or 1024000 bytes, just
    // under 1 MiB. 256 MiB would need 1310720, so its average doubles to 8 KiB.
    const Case cases[] = {
        {1 * MiB, 4096}, {136 * MiB, 4096}, {200 * MiB, 4096}, {256 * MiB, 8192},
        {1024 * MiB, 32768}, {2048 * MiB, 65536}, {100 * 1024 * MiB, 65536},
    };
    for (const Case& c : cases) {
        const ChunkParams p = chunk_params_for_size(c.size);
        EXPECT_EQ(p.avg_size, c.avg) << c.size;
        EXPECT_EQ(p.min_size * 4, p.avg_size);
        EXPECT_EQ(p.max_size, p.avg_size * 4);
        EXPECT_TRUE(usable_chunk_params(p));
        // At the 64 KiB cap the average can grow no further and the index may pass the budget: 100
        // GiB takes 1638400 records, about 32 MB.
        if (p.avg_size < 65536) {
            EXPECT_LE(static_cast<double>(c.size / p.avg_size * 20), 1.1 * MiB) << c.size;
        }
    }
}

TEST(Chunker, SizesStayWithinTheLimitsAndPiecesDoNotMatter) {
    const std::string data = random_bytes(3 << 20, 1);
    const ChunkParams params;
    const std::vector<ChunkRecord> whole = chunk_bytes(data, params);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        total += whole[i].length;
        EXPECT_LE(whole[i].length, params.max_size);
        // The last chunk is whatever remains at the end of the data, so it alone may be shorter
        // than the minimum.
        if (i + 1 < whole.size()) {
            EXPECT_GT(whole[i].length, params.min_size);
        }
    }
    EXPECT_EQ(total, data.size());
    // About the average: 3 MiB in 64 KiB chunks.
    EXPECT_GT(whole.size(), 24u);
    // An exact average would give 48 chunks; the bounds are half and double that.
    EXPECT_LT(whole.size(), 96u);
    EXPECT_EQ(whole.front().digest, chunk_digest(std::string_view(data).substr(0, whole.front().length)));

    // Fed in odd pieces, the same chunks.
    Chunker chunker(params);
    std::vector<ChunkRecord> pieces;
    // 7777 does not divide the chunk sizes, so pieces end inside chunks and the chunker must carry
    // its fingerprint, length and hasher from one call to the next. The last piece is only 3820
    // bytes.
    for (std::size_t at = 0; at < data.size(); at += 7777) {
        const std::size_t n = std::min<std::size_t>(7777, data.size() - at);
        chunker.update(reinterpret_cast<const std::uint8_t*>(data.data() + at), n, pieces);
    }
    // Bytes after the last cut become a chunk only here.
    chunker.finish(pieces);
    ASSERT_EQ(pieces.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(pieces[i].length, whole[i].length);
        EXPECT_EQ(pieces[i].digest, whole[i].digest);
    }
    EXPECT_TRUE(chunk_bytes("").empty());
}

// Every edit leaves the chunks well before it and well after it as they were: only the chunks
// around the edit change.
TEST(Chunker, AnEditChangesOnlyTheChunksAroundIt) {
    const std::string old_data = random_bytes(4 << 20, 2);
    struct Edit {
        const char* what;
        std::size_t at;
        std::size_t removed;
        std::string inserted;
    };
    const std::vector<Edit> edits = {
        {"one byte changed", 2'000'000, 1, "x"},
        {"4 KiB overwritten", 1'000'000, 4096, random_bytes(4096, 3)},
        {"1 MiB inserted", 2'500'000, 0, random_bytes(1 << 20, 4)},
        {"1 MiB removed", 1'500'000, 1 << 20, ""},
        {"one byte inserted at the start", 0, 0, "y"},
    };
    const std::vector<ChunkRecord> before = chunk_bytes(old_data);
    // Chunks are matched by digest and not by offset, since an insertion or removal shifts all
    // that follows it.
    std::set<ChunkDigest> old_digests;
    for (const ChunkRecord& c : before) old_digests.insert(c.digest);
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        std::string new_data = old_data;
        new_data.replace(edit.at, edit.removed, edit.inserted);
        const std::vector<ChunkRecord> after = chunk_bytes(new_data);
        const std::vector<std::uint64_t> starts = boundaries(after);
        std::uint64_t new_bytes = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (old_digests.contains(after[i].digest)) continue;
            new_bytes += after[i].length;
            // A chunk not found before starts close to the edit (the chunks it spans, and the
            // next one, whose hash window began inside the edit).
            EXPECT_GE(starts[i] + after[i].length + 2 * ChunkParams{}.max_size, edit.at) << "chunk " << i;
            // Both bounds add the slack, 2 * 256 KiB = 524288, because subtracting it from an edit
            // at 0 would wrap the unsigned offset.
            EXPECT_LE(starts[i], edit.at + edit.inserted.size() + 2 * ChunkParams{}.max_size) << "chunk " << i;
        }
        EXPECT_LE(new_bytes, edit.inserted.size() + 4 * ChunkParams{}.max_size);
    }
}

TEST(ChunkIndexFormat, RoundTripsAndRefusesWhatDoesNotAddUp) {
    const std::string data = random_bytes(1 << 20, 5);
    ChunkIndex index{ChunkParams{}, data.size(), chunk_bytes(data)};
    const std::string encoded = encode_chunk_index(index);
    const auto decoded = decode_chunk_index(encoded);
    // Must stop the test on failure, since the lines below dereference the result. The message is
    // evaluated only then, so error() is not called on a success.
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->file_size, data.size());
    ASSERT_EQ(decoded->chunks.size(), index.chunks.size());
    EXPECT_EQ(decoded->chunks.back().digest, index.chunks.back().digest);

    const auto with_size = [&](std::uint64_t size) {
        ChunkIndex lying = index;
        lying.file_size = size;
        return encode_chunk_index(lying);
    };
    ChunkIndex zero_length = index;
    zero_length.chunks[0].length = 0;
    ChunkIndex odd_params = index;
    odd_params.params.avg_size = 60000;
    // The offsets follow the version 1 layout: version at 4, records from 32, 20 bytes each.
    // Version strings pass their length because they hold a zero byte. Relabelled as version 2,
    // the low half of the file size, 0x00100000, is read as flags and has an unknown bit set.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"empty", ""},
        {"bad magic", "XXXX" + encoded.substr(4)},
        {"version 3", encoded.substr(0, 4) + std::string("\x03\x00", 2) + encoded.substr(6)},
        {"version 2 without flags", encoded.substr(0, 4) + std::string("\x02\x00", 2) + encoded.substr(6)},
        {"cut short", encoded.substr(0, encoded.size() - 3)},
        {"a record too many", encoded + encoded.substr(32, 20)},
        {"sizes do not add up", with_size(data.size() + 1)},
        {"a chunk of length 0", encode_chunk_index(zero_length)},
        {"average not a power of two", encode_chunk_index(odd_params)},
    };
    for (const auto& [what, bytes] : refused) EXPECT_FALSE(decode_chunk_index(bytes)) << what;
}

// An index cut around zip members says so (version 2, with its flag); one without the flag stays
// version 1, as readers of version 1 know it.
TEST(ChunkIndexFormat, ZipMemberCutsAreAFlagOfVersionTwo) {
    const std::string data = random_bytes(1 << 20, 6);
    ChunkIndex zipped{ChunkParams{16 * 1024, 64 * 1024, 256 * 1024, true}, data.size(), {}};
    zipped.chunks = chunk_bytes(data, zipped.params);
    const std::string encoded = encode_chunk_index(zipped);
    EXPECT_EQ(encoded.substr(4, 2), std::string("\x02\x00", 2));
    const auto decoded = decode_chunk_index(encoded);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_TRUE(decoded->params.zip_members);
    EXPECT_EQ(decoded->chunks.size(), zipped.chunks.size());

    ChunkIndex plain = zipped;
    plain.params.zip_members = false;
    EXPECT_EQ(encode_chunk_index(plain).substr(4, 2), std::string("\x01\x00", 2));
    // Both hold the same chunks, so the sizes differ by just the 4-byte flags field.
    EXPECT_EQ(encode_chunk_index(plain).size() + 4, encoded.size());

    std::string unknown_flag = encoded;
    // Byte 20 is the low byte of the flags (4 + 2 + 2 + 3 * 4); 3 keeps the zip bit and adds an
    // undefined one.
    unknown_flag[20] = 3;
    EXPECT_FALSE(decode_chunk_index(unknown_flag));
}

}  // namespace
}  // namespace brenmoor
