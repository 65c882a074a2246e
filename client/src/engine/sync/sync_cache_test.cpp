/*
 * Checks that a sync cache comes back equal after a save and a load, and that whatever cannot be
 * used as a cache loads as an empty one. The fixture gives each test a temporary folder of its own
 * and raw access to the cache file. Tests of the format put raw bytes on one side and the cache
 * functions on the other, so a mistake shared by encoder and decoder cannot cancel itself out.
 */
#include "sync/sync_cache.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

namespace fs = std::filesystem;

class SyncCacheFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random number keeps test processes that run at the same time out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("brenmoor-cache-" + std::to_string(random()));
        fs::create_directories(dir_);
        path_ = dir_ / "sync-cache.json";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void write(const std::string& text) {
        std::ofstream out(path_, std::ios::binary);
        out << text;
    }
    std::string read() {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
    fs::path path_;
};

const std::string kHashA(64, 'a');
const std::string kHashB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST_F(SyncCacheFile, UnusableFilesLoadEmpty) {
    struct Case {
        const char* name;
        std::string content;
    };
    // In the "entry without mtime" case good.bin is complete: one bad entry beside it must empty
    // the whole cache, not just drop itself.
    const Case cases[] = {
        {"invalid JSON", "{\"a.txt\": {\"size\": 1,"},
        {"not an object", "[]"},
        {"entry without mtime",
         "{\"good.bin\":{\"size\":1,\"mtime\":2,\"blake3\":\"" + kHashA +
             "\"},\"bad.bin\":{\"size\":1,\"blake3\":\"" + kHashA + "\"}}"},
        {"size of the wrong type", "{\"a\":{\"size\":\"1\",\"mtime\":2,\"blake3\":\"" + kHashA + "\"}}"},
        {"negative mtime", "{\"a\":{\"size\":1,\"mtime\":-2,\"blake3\":\"" + kHashA + "\"}}"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        write(c.content);
        EXPECT_TRUE(load_sync_cache(path_).empty()) << c.name;
    }
}

TEST_F(SyncCacheFile, MissingFileOrDirectoryLoadsEmpty) {
    EXPECT_TRUE(load_sync_cache(path_).empty());
    // A folder in place of the file: it exists but cannot be read as one.
    EXPECT_TRUE(load_sync_cache(dir_).empty());
}

TEST_F(SyncCacheFile, ReadsTheWrittenFormat) {
    // Entry "b" has its members in another order and one unknown member; neither may make the file
    // unusable.
    write("{\"Data/Maps/a.map\":{\"size\":12,\"mtime\":1700000000,\"blake3\":\"" + kHashB +
          "\"},\"b\":{\"blake3\":\"" + kHashA + "\",\"mtime\":0,\"size\":0,\"extra\":true}}");
    const SyncCache cache = load_sync_cache(path_);
    const SyncCache expected = {
        {"Data/Maps/a.map", CacheEntry{12, 1700000000, kHashB}},
        {"b", CacheEntry{0, 0, kHashA}},
    };
    EXPECT_EQ(cache, expected);
}

TEST_F(SyncCacheFile, SaveWritesCompactJsonThatLoadsBackEqual) {
    // The size is 2^64 - 1, the largest a 64-bit unsigned integer holds. Passed through a double
    // it would round to 2^64 and the text would differ.
    save_sync_cache(path_, {{"Game.exe", CacheEntry{18446744073709551615ull, 1700000000, kHashB}}});
    EXPECT_EQ(read(), "{\"Game.exe\":{\"size\":18446744073709551615,\"mtime\":1700000000,\"blake3\":\"" +
                          kHashB + "\"}}");

    const SyncCache cache = {
        {"Game.exe", CacheEntry{1024, 1700000000, kHashB}},
        {"Data/ünïcode name.pak", CacheEntry{0, 0, kHashA}},
        {"a/b/c.txt", CacheEntry{5, 1, kHashA}},
    };
    save_sync_cache(path_, cache);
    EXPECT_EQ(load_sync_cache(path_), cache);
}

// Reading and writing must stay linear in the number of entries: a quadratic cache takes
// minutes here.
TEST_F(SyncCacheFile, AHundredThousandEntriesRoundTrip) {
    SyncCache cache;
    for (std::uint64_t i = 0; i < 100'000; ++i) {
        cache.emplace("Data/" + std::to_string(i % 97) + "/file " + std::to_string(i) + ".pak",
                      CacheEntry{i * 4099, 1700000000 + i, i % 2 ? kHashA : kHashB});
    }
    save_sync_cache(path_, cache);
    EXPECT_EQ(load_sync_cache(path_), cache);
}

TEST_F(SyncCacheFile, SaveReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
    // Much longer than the "{}" saved next, so writing over it in place without truncating would
    // leave a tail of x's.
    write(std::string(4096, 'x'));
    save_sync_cache(path_, {});
    EXPECT_EQ(read(), "{}");
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename(), "sync-cache.json");
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(SyncCacheFile, SaveIntoAMissingFolderFailsSilently) {
    const fs::path nowhere = dir_ / "missing" / "sync-cache.json";
    save_sync_cache(nowhere, {{"a", CacheEntry{1, 2, kHashA}}});
    EXPECT_FALSE(fs::exists(nowhere));
}

}  // namespace
}  // namespace brenmoor
