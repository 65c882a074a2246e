// Taking up a partial download when its name holds something planted: only a regular file with a
// single link is taken up, through one descriptor; anything else is removed (the name itself) and
// the file downloaded whole, and nothing outside the playtest folder is read or written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "lib/blake3_hash.hpp"
#include "lib/strings.hpp"
#include "sync/download.hpp"
#include "testing/raw_http_server_posix.hpp"
#include "testing/sync_fixture.hpp"
#include "scratch_dir.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using testing_support::pattern_bytes;

constexpr std::size_t kPartial = 50'000;

// A server for one file that honours "Range: bytes=N-" with a 206, counting both kinds of request.
struct FileServer {
    std::string bytes;
    std::atomic<int> ranged{0};
    std::atomic<int> whole{0};
    const std::function<void()> before_ranged_reply;  // runs on the server's thread
    testing_support::RawHttpServer server{[this](std::string_view request) { return reply(request); }};

    FileServer(std::string b, std::function<void()> hook) : bytes(std::move(b)), before_ranged_reply(std::move(hook)) {}

    std::string reply(std::string_view request) {
        const std::size_t range = request.find("\r\nRange: bytes=");
        if (range == std::string_view::npos) {
            ++whole;
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
        }
        ++ranged;
        if (before_ranged_reply) before_ranged_reply();
        const std::string_view from = request.substr(range + 15);
        const std::uint64_t offset = parse_u64(from.substr(0, from.find('-'))).value_or(0);
        const std::string rest = bytes.substr(offset);
        return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(offset) + "-" +
               std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()) +
               "\r\nContent-Length: " + std::to_string(rest.size()) + "\r\n\r\n" + rest;
    }
};

TEST(PartialDownload, OnlyARegularFileOfOneLinkIsTakenUpAndNothingOutsideIsTouched) {
    struct Case {
        const char* name;
        // Plants something at the partial's name; `outside` is a file outside the playtest folder.
        std::function<void(const fs::path& partial, const fs::path& outside)> plant;
        int ranged;  // requests for the rest
        int whole;   // requests for the whole file
        bool rewrite_after_hashing = false;
    };
    const std::string bytes = pattern_bytes(200'000, 3);
    const std::string start = bytes.substr(0, kPartial);
    const auto write = [](const fs::path& path, const std::string& content) {
        ASSERT_TRUE(harness::write_file(path.parent_path(), path.filename().string(), content).ok());
    };
    const Case cases[] = {
        {"a sound partial", [&](const fs::path& p, const fs::path&) { write(p, start); }, 1, 0},
        // The outside file holds the file's true start, so a resume through it would verify.
        {"a hard link to an outside file",
         [&](const fs::path& p, const fs::path& o) { fs::create_hard_link(o, p); }, 0, 1},
        {"a symbolic link to an outside file",
         [&](const fs::path& p, const fs::path& o) { fs::create_symlink(o, p); }, 0, 1},
        {"a FIFO", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 0, 1},
        {"a folder", [](const fs::path& p, const fs::path&) { fs::create_directory(p); }, 0, 1},
        {"a partial rewritten after its hashing", [&](const fs::path& p, const fs::path&) { write(p, start); }, 1, 1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::ScratchDir dir;
        const fs::path playtest = dir / "playtest";
        const fs::path local = playtest / "data" / "game.pak";
        const fs::path partial = playtest / "data" / "game.pak.ptdl";
        const fs::path outside = dir / "outside.bin";
        fs::create_directories(local.parent_path());
        write(outside, start);
        c.plant(partial, outside);

        std::function<void()> rewrite;
        if (c.rewrite_after_hashing) {
            rewrite = [&] {
                const int fd = ::open(partial.c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::pwrite(fd, "XXXX", 4, 0), 4);
                ::close(fd);
            };
        }
        FileServer files(bytes, rewrite);
        auto settings = std::make_shared<SharedSettings>();
        settings->value.server_url = files.server.url();
        auto http = make_http_context(settings);
        ASSERT_TRUE(http.ok());
        const FileEntry entry{"data/game.pak", hash_bytes(bytes), bytes.size()};
        // A download thread that waited on a FIFO would never come back: the wait is a hang guard.
        auto done = std::async(std::launch::async,
                               [&] { return download_playtest_file(*http, FileRoute{"alpha", {}}, entry, playtest, local, {}); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const Status status = done.get();
        ASSERT_TRUE(status.ok()) << status.error().text();

        EXPECT_EQ(harness::read_file(local), bytes);
        EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
        EXPECT_EQ(harness::read_file(outside), start);
        EXPECT_EQ(files.ranged.load(), c.ranged);
        EXPECT_EQ(files.whole.load(), c.whole);
    }
}

}  // namespace
}  // namespace brenmoor
