// Delta updates against the real dev server: a large file whose old version is in place comes as
// the chunks and ranges it lacks; content already in the folder comes from nowhere.
#include "sync/sync_job.hpp"

#include <algorithm>
#include <optional>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/blake3_hash.hpp"
#include "lib/chunk_index.hpp"
#include "lib/text.hpp"
#include "sync/sync_cache.hpp"
#include "testing/sync_fixture.hpp"
#include "zip_fixture.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::IsEmpty;
using testing_support::Files;
using testing_support::pattern_bytes;

class DeltaSync : public testing_support::SyncAgainstDevServer {
protected:
    // The bytes the last job asked of the file by ranges, and the number of whole-file requests.
    struct Fetched {
        std::uint64_t ranged = 0;
        std::size_t whole = 0;
    };
    Fetched fetched(const std::string& path) {
        Fetched out;
        for (const std::string& request : file_ranges()) {
            if (!request.starts_with(path + " ")) continue;
            const std::string range = request.substr(path.size() + 1);
            if (!range.starts_with("bytes=")) {
                ++out.whole;
                continue;
            }
            // One range, or a list of them in one request.
            std::size_t at = 6;
            while (at < range.size()) {
                std::uint64_t first = 0;
                std::uint64_t last = 0;
                if (std::sscanf(range.c_str() + at, "%" SCNu64 "-%" SCNu64, &first, &last) == 2) out.ranged += last - first + 1;
                const std::size_t comma = range.find(',', at);
                at = comma == std::string::npos ? range.size() : comma + 1;
            }
        }
        return out;
    }

    std::size_t index_requests() {
        std::size_t n = 0;
        auto log = harness::request_log(server_);
        if (!log.ok()) return 0;
        for (const auto& r : *log) n += r.value("target", "").starts_with("/api/playtests/alpha/chunks/") ? 1 : 0;
        return n;
    }

    bool reused_line_shown() {
        const auto lines = statuses();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Reused "); });
    }
};

const std::string kBase = pattern_bytes(2 << 20, 7);

std::string edited(std::size_t at, std::size_t removed, const std::string& inserted) {
    std::string out = kBase;
    out.replace(at, removed, inserted);
    return out;
}

TEST_F(DeltaSync, EveryKindOfEditEndsWithTheExactFileForLittleMoreThanItsChangedBytes) {
    struct Case {
        const char* what;
        std::string old_bytes;
        std::string new_bytes;
        std::uint64_t changed;  // bytes that differ; 0: not a delta at all
    };
    const std::vector<Case> cases = {
        {"4 KiB overwritten", kBase, edited(1'000'000, 4096, pattern_bytes(4096, 8)), 4096},
        {"64 KiB inserted", kBase, edited(700'000, 0, pattern_bytes(65536, 9)), 65536},
        {"100 KB deleted", kBase, edited(1'200'000, 100'000, ""), 1},
        {"cut short", kBase, kBase.substr(0, 1'500'000), 1},
        {"appended to", kBase, kBase + pattern_bytes(200'000, 10), 200'000},
        {"all new", kBase, pattern_bytes(2 << 20, 11), 2 << 20},
        {"old file empty", "", kBase, 0},
    };
    start({{"pack.bin", pattern_bytes(10, 1)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        publish({{"pack.bin", c.new_bytes}});
        put("pack.bin", c.old_bytes);
        fs::remove(cache_file());  // written in the same second as the last file: not to be trusted
        const auto result = sync();
        ASSERT_TRUE(result.ok()) << result.error().text();
        EXPECT_TRUE(local("pack.bin") == c.new_bytes);
        EXPECT_FALSE(fs::exists(playtest() / "pack.bin.ptdl"));
        const Fetched f = fetched("pack.bin");
        if (c.changed == 0) {
            EXPECT_EQ(f.whole, 1u);
            EXPECT_EQ(index_requests(), 0u) << "an empty old file has nothing to give";
            continue;
        }
        EXPECT_EQ(f.whole, 0u);
        EXPECT_EQ(index_requests(), 1u);
        // Bytes copied from the old file count as arrived: the last line shows the whole file.
        const std::string size = size_text(c.new_bytes.size());
        EXPECT_THAT(statuses(), Contains("Downloading 1/1 files — " + size + " / " + size + " (1 at a time)"));
        // Chunks around an edit come again: at most a few of 256 KiB.
        EXPECT_LE(f.ranged, c.changed + 4 * ChunkParams{}.max_size);
        if (c.changed < 1'000'000) {
            EXPECT_TRUE(reused_line_shown());
        }
        EXPECT_EQ(load_sync_cache(cache_file()).at("pack.bin").blake3, hash_bytes(c.new_bytes));
    }
}

// Whatever the server says or fails to say about chunks, the file in place is the exact one.
TEST_F(DeltaSync, WithoutAnIndexOrWithALyingOneTheFileComesWhole) {
    const std::string next = edited(900'000, 4096, pattern_bytes(4096, 12));
    struct Case {
        const char* what;
        harness::Json fault;
        std::optional<bool> whole;  // the file comes in one whole request (none: either way)
    };
    const std::vector<Case> cases = {
        {"a 404", {{"cmd", "reply"}, {"path", "*"}, {"status", 404}, {"body", "not found"}}, true},
        {"a page instead of an index", {{"cmd", "reply"}, {"path", "*"}, {"status", 200}, {"body", "<html></html>"}}, true},
        {"wrong lengths", {{"cmd", "chunk_fault"}, {"lie", "lengths"}}, std::nullopt},
        {"chunks in another order", {{"cmd", "chunk_fault"}, {"lie", "rotate"}}, true},
        // Chunks of 64 bytes: the old file is not cut into a record every 64 bytes to find none.
        {"chunk sizes out of bounds", {{"cmd", "chunk_fault"}, {"lie", "tiny"}}, true},
    };
    start({{"pack.bin", next}});
    const std::string digest = hash_bytes(next);
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        control({{"cmd", "clear_faults"}});
        if (c.fault.value("path", "") == "*") c.fault["path"] = "/api/playtests/alpha/chunks/" + digest;
        if (c.fault["cmd"] == "chunk_fault") c.fault["blake3"] = digest;
        control(c.fault);
        put("pack.bin", kBase);
        fs::remove(cache_file());
        const auto result = sync();
        ASSERT_TRUE(result.ok()) << result.error().text();
        EXPECT_TRUE(local("pack.bin") == next);
        if (c.whole) {
            EXPECT_EQ(fetched("pack.bin").whole, *c.whole ? 1u : 0u);
        }
        EXPECT_FALSE(fs::exists(playtest() / "pack.bin.ptdl"));
    }
}

// An archive of many members repacked with every member's header touched: each touched header
// costs the small chunk around it (the chunking a file of this size gets; the chunk that holds a
// given byte is on average longer than the average chunk), not the member or the whole archive.
TEST_F(DeltaSync, ScatteredSmallChangesCostAboutAChunkEach) {
    constexpr int kMembers = 100;
    auto archive = [](char stamp) {
        std::string out;
        for (int i = 0; i < kMembers; ++i) {
            out += "MEMBER" + std::string(6, stamp) + std::to_string(1000 + i);
            out += pattern_bytes(20'000, 100 + static_cast<unsigned>(i));
        }
        return out;
    };
    const std::string old_archive = archive('a');
    const std::string new_archive = archive('b');
    start({{"data/assets.pak", old_archive}});
    ASSERT_TRUE(sync().ok());
    publish({{"data/assets.pak", new_archive}});
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local("data/assets.pak"), new_archive);
    const Fetched f = fetched("data/assets.pak");
    EXPECT_EQ(f.whole, 0u);
    const std::uint64_t avg = chunk_params_for_size(new_archive.size()).avg_size;
    EXPECT_LE(f.ranged, kMembers * 3 * avg) << "of " << new_archive.size();
}

// A zip archive repacked with a new time in every member's header: the client asks for the
// headers and the central directory, not for a chunk around each header.
TEST_F(DeltaSync, ARepackedZipCostsItsHeaders) {
    std::vector<harness::ZipMember> members;
    for (unsigned i = 0; i < 150; ++i) {
        members.push_back({"data/asset" + std::to_string(10000 + i) + ".bin", pattern_bytes(9'000, 200 + i)});
    }
    const std::string old_zip = harness::zip_archive(members, 0x5a210000);
    const std::string new_zip = harness::zip_archive(members, 0x5c420000);
    start({{"data/assets.pk3", old_zip}});
    ASSERT_TRUE(sync().ok());
    publish({{"data/assets.pk3", new_zip}});
    ASSERT_TRUE(sync().ok());
    EXPECT_TRUE(local("data/assets.pk3") == new_zip);
    const Fetched f = fetched("data/assets.pk3");
    EXPECT_EQ(f.whole, 0u);
    std::uint64_t touched = 22;  // the directory's end record
    for (const auto& member : members) touched += 30 + 46 + 2 * member.name.size();
    // The last member's last chunk runs on into the central directory.
    EXPECT_LE(f.ranged, touched + chunk_params_for_size(new_zip.size()).max_size);
}

// Files of one manifest that share a digest are fetched once: the others are copies of it.
TEST_F(DeltaSync, DuplicatesInOneBuildAreFetchedOnce) {
    const std::string big = pattern_bytes(1 << 20, 21);
    const std::string small = pattern_bytes(3'000, 22);
    const Files files = {{"a/big.bin", big}, {"b/big.bin", big}, {"c/big copy.bin", big},
                         {"one.txt", small}, {"two.txt", small}, {"unique.txt", "unique"}};
    start(files);
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local_files(), files);
    std::size_t big_requests = 0;
    std::size_t small_requests = 0;
    for (const std::string& path : file_requests()) {
        big_requests += path.ends_with(".bin") ? 1 : 0;
        small_requests += path == "one.txt" || path == "two.txt" ? 1 : 0;
    }
    EXPECT_EQ(big_requests, 1u);
    EXPECT_EQ(small_requests, 1u);
    EXPECT_EQ(file_requests().size(), 3u);
    EXPECT_THAT(statuses(), Contains("Reused 2.0 MiB of 3.0 MiB from local files"));
    EXPECT_THAT(statuses(), Contains("Downloading 6/6 files — 3.0 MiB / 3.0 MiB (3 at a time)"));
}

TEST_F(DeltaSync, MovedAndDuplicatedFilesComeFromNowhere) {
    const std::string big = pattern_bytes(300'000, 13);
    const std::string small = pattern_bytes(5'000, 14);
    start({{"maps/big.bin", big}, {"small.txt", small}, {"gone.txt", "gone"}});
    ASSERT_TRUE(sync().ok());

    publish({{"levels/big.bin", big}, {"small.txt", small}, {"copies/small.txt", small}, {"copies/again.txt", small}});
    const auto result = sync();
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_THAT(file_requests(), IsEmpty());
    EXPECT_TRUE(local_files() == (Files{{"levels/big.bin", big}, {"small.txt", small}, {"copies/small.txt", small},
                                        {"copies/again.txt", small}}));
    EXPECT_FALSE(fs::exists(playtest() / "maps")) << "the folder the move emptied goes";
    EXPECT_THAT(statuses(), Contains("Deleting gone.txt"));
    EXPECT_THAT(statuses(), Contains("Reused 302.7 KiB of 302.7 KiB from local files"));
    const SyncCache cache = load_sync_cache(cache_file());
    EXPECT_FALSE(cache.contains("maps/big.bin"));
    EXPECT_EQ(cache.at("levels/big.bin").blake3, hash_bytes(big));

    // A stray changed within the second its cache entry was made looks unchanged: hashed before
    // it would be moved, it proves other and is deleted.
    publish({{"elsewhere/big.bin", big}, {"small.txt", small}});
    put("levels/big.bin", pattern_bytes(300'000, 15));
    ASSERT_TRUE(sync().ok());
    EXPECT_TRUE(local("elsewhere/big.bin") == big);
    EXPECT_EQ(file_requests(), std::vector<std::string>{"elsewhere/big.bin"});
}

TEST_F(DeltaSync, AStopMidDeltaIsTakenUpByTheNextSync) {
    const std::string next = edited(1'500'000, 4096, pattern_bytes(4096, 16));
    start({{"pack.bin", next}});
    put("pack.bin", kBase);
    // The first range pauses after a few bytes: the partial holds the copied start of the file.
    file_fault("pack.bin", {{"stall_after", 100}, {"stall_ms", 60'000}});
    std::stop_source stop;
    std::jthread watcher([&](std::stop_token done) {
        // Stopped once the partial holds the copied start, while the range after it stalls.
        const fs::path partial = playtest() / "pack.bin.ptdl";
        while (!done.stop_requested()) {
            std::error_code ec;
            if (fs::file_size(partial, ec) >= 1'000'000 && !ec) {
                stop.request_stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto stopped = sync_with_stop(stop);
    watcher.request_stop();
    control({{"cmd", "release_stalls"}});
    ASSERT_FALSE(stopped.ok());
    ASSERT_TRUE(fs::exists(playtest() / "pack.bin.ptdl"));
    const auto partial = fs::file_size(playtest() / "pack.bin.ptdl");
    EXPECT_GE(partial, 1'000'000u) << "the chunks before the edit were copied";
    EXPECT_TRUE(local("pack.bin") == kBase) << "the old version stays until the new one is whole";

    control({{"cmd", "clear_faults"}});
    const auto result = sync();
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_TRUE(local("pack.bin") == next);
    const Fetched f = fetched("pack.bin");
    EXPECT_EQ(f.whole, 0u);
    EXPECT_LE(f.ranged, 4096 + 4 * ChunkParams{}.max_size);
    for (const std::string& request : file_ranges()) {
        std::uint64_t first = 0;
        ASSERT_EQ(std::sscanf(request.c_str(), "pack.bin bytes=%" SCNu64 "-", &first), 1) << request;
        EXPECT_GE(first, partial) << "nothing before the partial's end is asked for again";
    }
}

}  // namespace
}  // namespace brenmoor
