// The cutting of old files: zip archives cut around their members' headers, and an old file's
// stretches cut on threads finding what one pass from the start finds.
#include "sync/old_chunks.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "scratch_dir.hpp"
#include "testing/sync_fixture.hpp"
#include "zip_fixture.hpp"

namespace brenmoor {
namespace {

using testing_support::pattern_bytes;

constexpr ChunkParams kSmall{1024, 4096, 16384};
constexpr ChunkParams kSmallZip{1024, 4096, 16384, true};

std::vector<harness::ZipMember> members(int count, unsigned seed) {
    static constexpr std::size_t kSizes[] = {600, 2000, 9000, 30000};
    std::vector<harness::ZipMember> out;
    for (int i = 0; i < count; ++i) {
        out.push_back({"data/asset" + std::to_string(10000 + i) + ".bin",
                       pattern_bytes(kSizes[i % 4], seed + static_cast<unsigned>(i))});
    }
    return out;
}

std::set<ChunkDigest> digests(const std::vector<ChunkRecord>& chunks) {
    std::set<ChunkDigest> out;
    for (const ChunkRecord& c : chunks) out.insert(c.digest);
    return out;
}

// The bytes of the new file's chunks that the old file's chunks do not hold.
std::uint64_t new_bytes(const std::string& old_data, const std::string& new_data, const ChunkParams& params) {
    const std::set<ChunkDigest> old_digests = digests(chunk_bytes(old_data, params));
    std::uint64_t out = 0;
    for (const ChunkRecord& c : chunk_bytes(new_data, params)) out += old_digests.contains(c.digest) ? 0 : c.length;
    return out;
}

// A repack that gives every member a new time, with two members changed in the middle: with the
// member cuts, each header costs its own bytes; without them, a chunk each.
TEST(ZipMemberCuts, ARepackCostsTheHeadersNotTheChunksAroundThem) {
    constexpr int kMembers = 200;
    std::vector<harness::ZipMember> changed = members(kMembers, 1);
    for (const int i : {17, 150}) changed[i].bytes.replace(changed[i].bytes.size() / 2, 64, pattern_bytes(64, 99));
    const std::string old_zip = harness::zip_archive(members(kMembers, 1), 0x5a210000);
    const std::string new_zip = harness::zip_archive(changed, 0x5c420000);
    ASSERT_TRUE(starts_zip_archive(new_zip));

    std::uint64_t headers = 0;
    std::uint64_t directory = 0;  // each entry: 46 bytes and the name
    for (const auto& member : changed) {
        headers += 30 + member.name.size();
        directory += 46 + member.name.size();
    }
    // The changed members' chunks around their edits, and the last member's chunk that runs on
    // into the central directory.
    const std::uint64_t bound = headers + directory + 22 + (2 * 2 + 1) * kSmallZip.max_size;
    EXPECT_LE(new_bytes(old_zip, new_zip, kSmallZip), bound);
    EXPECT_GT(new_bytes(old_zip, new_zip, kSmall), std::uint64_t{kMembers} * 1000);
}

// However the bytes come, in pieces of one byte or straddling every header field, the cuts are
// the same; an input of nothing but signatures is not cut into slivers.
TEST(ZipMemberCuts, PiecesDoNotMatterAndNoInputCutsIntoSlivers) {
    std::string signatures;
    for (int i = 0; i < 20000; ++i) signatures += std::string("PK\x03\x04", 4) + (i % 3 == 0 ? "\x01\x00" : "");
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"an archive", harness::zip_archive(members(40, 2), 0x5a210000)},
        {"signatures", signatures},
        {"nothing", ""},
    };
    const std::size_t piece_sizes[] = {1, 2, 3, 4, 29, 30, 31, 7777};
    for (const auto& [what, data] : inputs) {
        SCOPED_TRACE(what);
        const std::vector<ChunkRecord> whole = chunk_bytes(data, kSmallZip);
        for (std::size_t i = 0; i + 1 < whole.size(); ++i) {
            EXPECT_GE(whole[i].length, kZipCutMinimum);
            EXPECT_LE(whole[i].length, kSmallZip.max_size);
        }
        Chunker chunker(kSmallZip);
        std::vector<ChunkRecord> pieces;
        for (std::size_t at = 0, k = 0; at < data.size(); ++k) {
            const std::size_t n = std::min(piece_sizes[k % std::size(piece_sizes)], data.size() - at);
            chunker.update(reinterpret_cast<const std::uint8_t*>(data.data() + at), n, pieces);
            at += n;
        }
        chunker.finish(pieces);
        ASSERT_EQ(pieces.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(pieces[i].length, whole[i].length) << i;
            EXPECT_EQ(pieces[i].digest, whole[i].digest) << i;
        }
    }
}

// Cut on 1 to 7 threads, an old file yields every chunk of its own index, each where its bytes are.
TEST(FindOldChunks, StretchesOnThreadsFindWhatOnePassFinds) {
    harness::ScratchDir dir;
    struct Case {
        const char* what;
        std::string data;
        ChunkParams params;
    };
    std::string repeated;
    while (repeated.size() < (1 << 20)) repeated += pattern_bytes(5000, 3);
    const std::vector<Case> cases = {
        {"noise", pattern_bytes(3 << 20, 4), kSmall},
        {"an archive", harness::zip_archive(members(300, 5), 0x5a210000), kSmallZip},
        {"a piece repeated", repeated, kSmall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        harness::write_file(dir / "old.bin", c.data);
        auto folder = open_folder(dir.path);
        ASSERT_TRUE(folder);
        std::optional<OpenPartial> old = open_to_read(*folder, "old.bin");
        ASSERT_TRUE(old);
        const ChunkIndex index{c.params, c.data.size(), chunk_bytes(c.data, c.params)};
        for (const std::size_t threads : {1u, 2u, 3u, 7u}) {
            SCOPED_TRACE(threads);
            const std::optional<OldChunks> found = find_old_chunks(old->file, old->size, index, {}, threads);
            ASSERT_TRUE(found);
            EXPECT_EQ(found->size(), digests(index.chunks).size());
            for (const auto& [digest, where] : *found) {
                EXPECT_EQ(chunk_digest(std::string_view(c.data).substr(where.offset, where.length)), digest);
            }
        }
    }
}

}  // namespace
}  // namespace brenmoor
