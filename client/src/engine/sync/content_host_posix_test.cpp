// Syncs whose files come from a content host the server names: nginx serving the dev server's
// content store as static files, nginx as an office cache in front of the dev server's content
// route, and a hostile host (the content route's faults, through a plain nginx proxy), whose every
// failure ends with the server's copy of the file and a line that says so.
#include "sync/sync_job.hpp"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/blake3_hash.hpp"
#include "nginx.hpp"
#include "testing/sync_fixture.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testing_support::Files;
using testing_support::pattern_bytes;

constexpr std::size_t kBig = 3 << 20;  // large enough for a chunk index

Files first_build() {
    return {{"game.exe", "MZ game"}, {"data/notes.txt", "notes\n"}, {"data/pack.bin", pattern_bytes(kBig, 1)}};
}

class ContentHostSync : public testing_support::SyncAgainstDevServer {
protected:
    // Serves `files` from a store that nginx hands out, `directives` added to its server block;
    // with `tls`, over HTTPS with that certificate.
    void start_with_host(const Files& files, const std::string& directives = "",
                         const std::optional<harness::TestCerts>& tls = std::nullopt) {
        auto port = harness::reserve_port();
        ASSERT_TRUE(port.ok()) << port.error().text();
        server_args_ = {"--content-store", store_.string(), "--content-url", port->url(tls.has_value())};
        start(files);
        harness::NginxOptions options{scratch_ / "nginx", directives + harness::static_host(store_)};
        if (tls) {
            options.tls_certificate = tls->server_cert;
            options.tls_key = tls->server_key;
        }
        auto host = harness::start_nginx(options, std::move(*port));
        ASSERT_TRUE(host.ok()) << host.error().text();
        host_ = std::move(*host);
    }

    // Serves `files` with nginx in front of the dev server's own content route: a plain proxy, or
    // with `cache` an office cache.
    void start_behind(const Files& files, bool cache = false) {
        auto port = harness::reserve_port();
        ASSERT_TRUE(port.ok()) << port.error().text();
        server_args_ = {"--content-store", store_.string(), "--content-url", port->url()};
        start(files);
        const std::string upstream = server_.url + "/content/";
        harness::NginxOptions options{scratch_ / "nginx", cache ? harness::office_cache(upstream) : harness::pass_through(upstream)};
        if (cache) options.http = harness::cache_zone(scratch_ / "nginx");
        auto host = harness::start_nginx(options, std::move(*port));
        ASSERT_TRUE(host.ok()) << host.error().text();
        host_ = std::move(*host);
    }

    std::vector<std::string> host_log() const { return harness::access_log(*host_); }

    // The dev server's content requests of the last job: "{target} {range}".
    std::vector<std::string> origin_requests() {
        std::vector<std::string> out;
        auto log = harness::request_log(server_);
        EXPECT_TRUE(log.ok());
        if (!log.ok()) return out;
        for (const auto& r : *log) {
            const std::string target = r.value("target", "");
            if (target.starts_with("/content/")) out.push_back(target + " " + r["headers"].value("range", "-"));
        }
        return out;
    }

    // The name of a file's object in the content route's fault keys.
    static std::string object_key(const std::string& bytes) {
        const std::string digest = hash_bytes(bytes);
        return "content/" + digest.substr(0, 2) + "/" + digest;
    }

    harness::ScratchDir scratch_{"content-host"};
    fs::path store_ = scratch_ / "store";
    std::optional<harness::Nginx> host_;
};

TEST_F(ContentHostSync, SyncVerifyAndDeltaComeFromTheHostWhichNeverSeesTheSession) {
    const Files files = first_build();
    start_with_host(files);
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local_files(), files);
    EXPECT_THAT(file_requests(), IsEmpty()) << "the server sent a file";
    EXPECT_EQ(host_log().size(), files.size());

    put("data/notes.txt", "tampered\n");
    ASSERT_TRUE(verify().ok());
    EXPECT_EQ(local_files(), files);
    EXPECT_THAT(file_requests(), IsEmpty());

    Files next = files;
    std::string pack = next["data/pack.bin"];
    pack.replace(kBig / 2, 4096, pattern_bytes(4096, 9));
    next["data/pack.bin"] = pack;
    publish(next);
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local_files(), next);
    EXPECT_THAT(file_requests(), IsEmpty());
    const std::vector<std::string> log = host_log();
    EXPECT_THAT(log, Contains(HasSubstr(".ptci 200")));
    EXPECT_THAT(log, Contains(HasSubstr(" 206 range=bytes=")));
    EXPECT_THAT(log, Each(HasSubstr(" auth=- cookie=- "))) << "the content host saw the session";
    EXPECT_THAT(statuses(), Not(Contains(HasSubstr("fetched from the server"))));
}

TEST_F(ContentHostSync, AStoppedDownloadFromTheHostIsResumedByARange) {
    Files files = first_build();
    files["data/movie.bin"] = pattern_bytes(8 << 20, 4);
    // Slow enough to be stopped on its way; the rest, asked for by a range, at full speed.
    start_with_host(files, "    set $rate 4m;\n    if ($http_range) { set $rate 0; }\n    limit_rate $rate;\n");
    std::stop_source stop;
    std::jthread stopper([&](std::stop_token done) {
        const fs::path partial = playtest() / "data" / "movie.bin.ptdl";
        std::error_code ec;
        while (!done.stop_requested() && !(fs::exists(partial, ec) && fs::file_size(partial, ec) >= (1u << 20))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop.request_stop();
    });
    EXPECT_FALSE(sync_with_stop(stop).ok());
    stopper.request_stop();
    stopper.join();
    ASSERT_TRUE(fs::exists(playtest() / "data" / "movie.bin.ptdl"));

    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local_files(), files);
    const std::vector<std::string> log = host_log();
    const std::string digest = hash_bytes(files["data/movie.bin"]);
    EXPECT_THAT(log, Contains(::testing::AllOf(HasSubstr(digest + " 206 range=bytes="), HasSubstr("- auth=-"))));
    EXPECT_THAT(file_requests(), IsEmpty());
}

// A file that compression shrinks lies in the store with gzip and brotli siblings, which the host
// sends for the whole file the client asks for; it arrives decoded and verified.
TEST_F(ContentHostSync, AShrinkableFileComesCompressedFromTheHost) {
    const std::string text = testing_support::hex_text(400'000, 5);
    const Files files = {{"docs/notes.txt", text}, {"game.exe", "MZ game"}};
    start_with_host(files);
    const std::string digest = hash_bytes(text);
    const fs::path object = store_ / digest.substr(0, 2) / digest;
    EXPECT_TRUE(fs::exists(object.string() + ".gz"));
    EXPECT_TRUE(fs::exists(object.string() + ".br"));
    EXPECT_FALSE(fs::exists(store_ / hash_bytes("MZ game").substr(0, 2) / (hash_bytes("MZ game") + ".gz")));
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local_files(), files);
    bool compressed = false;
    for (const std::string& line : host_log()) {
        const auto bytes = line.rfind("bytes=");
        if (line.find(digest + " 200") != std::string::npos && bytes != std::string::npos) {
            compressed = std::stoull(line.substr(bytes + 6)) < text.size() * 3 / 4;
        }
    }
    EXPECT_TRUE(compressed) << "the host sent the text whole";
}

// Each failure of the host, on the one file a new build changed: the file comes from the server,
// once, and the final line names the fallback.
TEST_F(ContentHostSync, EveryFailureOfTheHostFallsBackToTheServerOnce) {
    struct Case {
        const char* name;
        nlohmann::json fault;  // on the new file's object; none: the host is gone
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a corrupted object", {{"corrupt_offset", 10}}, "hash mismatch"},
        {"an error status", {{"status", 500}, {"body", "<html>broken</html>"}}, "500 Internal Server Error"},
        {"a stalled body", {{"stall_after", 1000}, {"stall_ms", 60'000}}, ""},
        {"a whole file for a range", {{"ignore_range", true}}, "range"},
        {"the host down", nullptr, ""},
    };
    limits_.stream_read = std::chrono::milliseconds(1500);
    Files files = first_build();
    start_behind(files);
    ASSERT_TRUE(sync().ok());
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pack = files["data/pack.bin"];
        pack.replace(kBig / 3, 100, pattern_bytes(100, 20 + round++));
        files["data/pack.bin"] = pack;
        publish(files);
        if (c.fault.is_null()) {
            harness::stop_nginx(*host_);
        } else {
            file_fault(object_key(pack), c.fault);
        }
        ASSERT_TRUE(sync().ok());
        EXPECT_EQ(local_files(), files);
        EXPECT_EQ(file_requests().size(), 1u);
        const std::string prefix = "1 files fetched from the server: the content host failed (";
        EXPECT_THAT(statuses(), Contains(::testing::AllOf(StartsWith(prefix), HasSubstr(c.reason))));
        control({{"cmd", "release_stalls"}});
        control({{"cmd", "clear_faults"}});
    }
}

// A content host over HTTPS is trusted as the server is: with a certificate from the server's
// authority its files come from it; with one from another authority, from the server, and the
// line says why.
TEST_F(ContentHostSync, AnHttpsHostIsTrustedAsTheServerIs) {
    for (const bool same_authority : {true, false}) {
        SCOPED_TRACE(same_authority ? "the server's authority" : "another authority");
        harness::ScratchDir certs_dir("content-certs");
        auto server_certs = harness::make_test_certs(certs_dir.path);
        ASSERT_TRUE(server_certs.ok()) << server_certs.error().text();
        fs::create_directories(certs_dir / "other");
        auto other_certs = harness::make_test_certs(certs_dir / "other");
        ASSERT_TRUE(other_certs.ok()) << other_certs.error().text();
        certs_ = *server_certs;  // the dev server speaks HTTPS with these, and the client trusts them
        fs::remove_all(store_);
        const Files files = first_build();
        start_with_host(files, "", same_authority ? *server_certs : *other_certs);
        ASSERT_TRUE(host_->url.starts_with("https://")) << host_->url;
        ASSERT_TRUE(sync().ok());
        EXPECT_EQ(local_files(), files);
        if (same_authority) {
            EXPECT_THAT(file_requests(), IsEmpty());
            EXPECT_EQ(host_log().size(), files.size());
        } else {
            EXPECT_EQ(file_requests().size(), files.size());
            EXPECT_THAT(statuses(), Contains(AllOf(HasSubstr("fetched from the server: the content host failed"),
                                                   HasSubstr("certificate"))));
        }
        host_.reset();
    }
}

// An office cache: the second client's sync takes nothing from the origin, and the first took
// every piece once.
TEST_F(ContentHostSync, TheOfficeCacheFetchesEveryPieceFromTheOriginOnce) {
    Files files = first_build();
    files["data/movie.bin"] = pattern_bytes(5 << 20, 7);
    start_behind(files, true);
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local_files(), files);
    const std::vector<std::string> first = origin_requests();
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), first.size()) << "a piece twice";
    EXPECT_THAT(first, Contains(HasSubstr(" bytes=")));

    client_ = dir_.path / "second client";
    fs::create_directories(client_);
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local_files(), files);
    EXPECT_THAT(origin_requests(), IsEmpty());
    EXPECT_THAT(file_requests(), IsEmpty());

    EXPECT_THAT(host_log(), Each(HasSubstr(" auth=- cookie=- ")));
}

}  // namespace
}  // namespace brenmoor
