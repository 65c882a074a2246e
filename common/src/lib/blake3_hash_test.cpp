#include "lib/blake3_hash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace brenmoor {
namespace {

namespace fs = std::filesystem;

// Bytes 0, 1, ..., 250, 0, 1, ... (the input pattern of the official BLAKE3 test vectors).
std::string counting_bytes(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i % 251);
    return data;
}

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("blake3-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path write(const std::string& name, const std::string& data) const {
        const fs::path file = path / name;
        std::ofstream out(file, std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        return file;
    }
};

TEST(Blake3Hasher, KnownAnswers) {
    struct Case {
        std::string data;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
        {std::string(1, '\0'), "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
        {"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
        {counting_bytes(3000), "5fade288bf27444bee55ba2babb98c3c922c1e84c2e445e7d1f6da24756f5060"},
        // Large enough for the many-chunk SIMD kernels; digest from b3sum.
        {counting_bytes((3u << 20) + 12345), "ce1148523b8586723c3fd8b1fe92fe16394888a360c96965bf3b1900421f3e19"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hash_bytes(c.data), c.digest) << "length " << c.data.size();
    }
}

TEST(Blake3Hasher, PiecesGiveTheSameDigestAsOneUpdate) {
    const std::string data = counting_bytes(3000);
    Blake3Hasher bytewise;
    for (const char c : data) bytewise.update(&c, 1);
    EXPECT_EQ(bytewise.finish(), "5fade288bf27444bee55ba2babb98c3c922c1e84c2e445e7d1f6da24756f5060");

    Blake3Hasher uneven;
    uneven.update(std::string_view(data).substr(0, 1023));
    uneven.update(std::string_view(data).substr(1023, 2));
    uneven.update(std::string_view(data).substr(1025));
    EXPECT_EQ(uneven.finish(), "5fade288bf27444bee55ba2babb98c3c922c1e84c2e445e7d1f6da24756f5060");
}

TEST(Blake3Hasher, FinishLeavesTheHasherUsable) {
    Blake3Hasher hasher;
    hasher.update("ab");
    EXPECT_EQ(hasher.finish(), hasher.finish());
    hasher.update("c");
    EXPECT_EQ(hasher.finish(), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// The first hashing in a process sets up the SIMD kernels; here it happens on several threads at
// once, as when files are synced in parallel (each test runs in a process of its own under ctest,
// so this is the first use; ThreadSanitizer reports a race if that set-up is not guarded).
TEST(Blake3Hasher, ThreadsHashingAtOnceAgree) {
    const std::string data = counting_bytes(64 * 1024 + 1);
    constexpr int thread_count = 4;
    std::latch start(thread_count);
    std::vector<std::string> digests(thread_count);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            digests[static_cast<std::size_t>(i)] = hash_bytes(data);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& digest : digests) EXPECT_EQ(digest, hash_bytes(data));
}

TEST(ToHex, LowerCaseTwoDigitsPerByte) {
    const std::array<std::uint8_t, 5> bytes{0x00, 0x0f, 0xab, 0xf0, 0xff};
    EXPECT_EQ(to_hex(bytes), "000fabf0ff");
    EXPECT_EQ(to_hex({}), "");
}

TEST(HashFile, MatchesTheStreamingHashAroundChunkAndBufferBoundaries) {
    const TempDir dir;
    const std::vector<std::size_t> sizes = {
        0, 1, 1023, 1024, 1025, 2048, 3000,                    // BLAKE3 chunks are 1024 bytes
        64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1,
        (1u << 20) - 1, 1u << 20, (1u << 20) + 1, (2u << 20) + 3,  // the read buffer is 1 MiB
    };
    for (const std::size_t size : sizes) {
        const std::string data = counting_bytes(size);
        const fs::path file = dir.write("f" + std::to_string(size), data);
        const auto digest = hash_file(file);
        ASSERT_TRUE(digest.ok()) << digest.error().text();
        EXPECT_EQ(*digest, hash_bytes(data)) << "size " << size;
    }
}

TEST(HashFile, MissingFileIsAnErrorNamingIt) {
    const TempDir dir;
    const fs::path missing = dir.path / "missing.bin";
    const auto digest = hash_file(missing);
    ASSERT_FALSE(digest.ok());
    EXPECT_EQ(digest.error().text(), "hashing " + missing.string() + ": No such file or directory");
}

TEST(HashFile, DirectoryIsAnErrorNamingIt) {
    const TempDir dir;
    const auto digest = hash_file(dir.path);
    ASSERT_FALSE(digest.ok());
    EXPECT_EQ(digest.error().text(), "hashing " + dir.path.string() + ": Is a directory");
}

#if defined(__unix__) || defined(__APPLE__)
// A file shorter than its mapping, as when someone cuts it short while it is hashed: the pages
// past its end fault, the fault becomes an error instead of ending the process, and the thread
// hashes on normally afterwards (twice: SIGBUS must not stay blocked after the first).
TEST(HashFile, AFileCutShortWhileMappedIsAnErrorNotACrash) {
    const TempDir dir;
    const std::string data = counting_bytes(5000);
    const fs::path file = dir.write("short.bin", data);
    for (int round = 0; round < 2; ++round) {
        const auto digest = hash_mapped_file(file, 3u << 20);
        ASSERT_FALSE(digest.ok());
        EXPECT_EQ(digest.error().text(), "hashing " + file.string() + ": the file was cut short while it was read");
    }
    const auto whole = hash_mapped_file(file, data.size());
    ASSERT_TRUE(whole.ok()) << whole.error().text();
    EXPECT_EQ(*whole, hash_bytes(data));
}
#endif

// b3sum is the reference tool of the BLAKE3 authors; the file spans several chunk groups so
// that its tree hashing and ours must agree beyond a single chunk.
TEST(HashFile, AgreesWithB3sum) {
    const TempDir dir;
    const fs::path file = dir.write("big.bin", counting_bytes((3u << 20) + 12345));
    const std::string command = "b3sum --no-names '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 128> line{};
    const bool got = std::fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr;
    ASSERT_EQ(::pclose(pipe), 0) << "b3sum failed";
    ASSERT_TRUE(got);
    std::string expected(line.data());
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    ASSERT_EQ(expected.size(), 64u);

    const auto digest = hash_file(file);
    ASSERT_TRUE(digest.ok()) << digest.error().text();
    EXPECT_EQ(*digest, expected);
}

}  // namespace
}  // namespace brenmoor
