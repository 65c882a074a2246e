// The sync tests' server: a dev server serving playtest "alpha" built from a map of files, a
// client folder beside it, the HTTP context to reach it and the events of the last job.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "lib/json.hpp"
#include "messages/channel.hpp"
#include "net/http.hpp"
#include "sync/library.hpp"
#include "sync/sync_job.hpp"
#include "worker/worker.hpp"

namespace brenmoor::testing_support {

namespace fs = std::filesystem;
using harness::Json;

using Files = std::map<std::string, std::string>;

// Bytes that differ from position to position, so a cut or a shifted copy never hashes alike.
inline std::string pattern_bytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& ch : out) {
        x = x * 1664525u + 1013904223u;
        ch = static_cast<char>(x >> 24);
    }
    return out;
}

// Lines of hex digits: compressors take them to about half, not to nothing.
inline std::string hex_text(std::size_t size, unsigned seed) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string noise = pattern_bytes(size / 2 + 1, seed);
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) {
        out += kHex[static_cast<unsigned char>(noise[i]) >> 4];
        out += kHex[static_cast<unsigned char>(noise[i]) & 15];
        if (i % 32 == 31) out += '\n';
    }
    out.resize(size);
    return out;
}

// One playtest the dev server serves, built from the files of its folder "data/{slug}".
struct ServedPlaytest {
    std::string slug;
    std::string name;
    Files files;
    std::string preserve = {};
};

// Its record in the server's state: harness::local_playtest_record's, with the preserve patterns.
inline harness::StoredPlaytest served_playtest_state(const ServedPlaytest& p) {
    harness::StoredPlaytest playtest = harness::local_playtest_record(p.slug, p.name, p.slug, "game.exe");
    playtest.settings.preserve = p.preserve;
    return playtest;
}

class SyncAgainstDevServer : public ::testing::Test {
protected:
    // Serves playtest "alpha" (name "Alpha", every role) built from `files`.
    void start(const Files& files, const std::string& preserve = "", bool tls = false) {
        start_serving({{"alpha", "Alpha", files, preserve}}, tls);
    }

    // Serves every one of `playtests` (each open, to every role); the client's folder is empty.
    void start_serving(const std::vector<ServedPlaytest>& playtests, bool tls = false) {
        dir_ = harness::make_temp_dir("sync-test");
        data_ = dir_.path / "data";
        client_ = dir_.path / "client";
        fs::create_directories(client_);
        harness::ServerState state = harness::minimal_records();
        for (const ServedPlaytest& p : playtests) {
            for (const auto& [path, bytes] : p.files) ASSERT_TRUE(harness::write_file(data_ / p.slug, path, bytes).ok());
            fs::create_directories(data_ / p.slug);
            state.playtests.push_back(served_playtest_state(p));
        }
        ASSERT_TRUE(harness::write_state(data_, state).ok());
        if (tls) {
            auto certs = harness::make_test_certs(dir_.path);
            ASSERT_TRUE(certs.ok()) << certs.error().text();
            certs_ = *certs;
        }
        harness::DevServerOptions options;
        options.data_dir = data_;
        options.tls = certs_;
        options.extra_args = server_args_;
        auto server = harness::start_devserver(options);
        ASSERT_TRUE(server.ok()) << server.error().text();
        server_ = std::move(*server);
        const Json builds = control({{"cmd", "wait_builds"}});
        for (const ServedPlaytest& p : playtests) ASSERT_EQ(builds["builds"].value(p.slug, ""), "ready") << builds.dump();

        auto http = http_as("guest-token");
        ASSERT_TRUE(http.ok()) << http.error().text();
        http_ = *http;
    }

    // An HTTP context for the dev server with that session token.
    Result<HttpContext> http_as(const std::string& token) const {
        auto settings = std::make_shared<SharedSettings>();
        settings->value.server_url = server_.url;
        settings->value.session_token = token;
        HttpOptions http_options;
        if (certs_) http_options.extra_ca_file = certs_->ca_cert;
        http_options.limits = limits_;
        return make_http_context(settings, http_options);
    }

    Json control(const Json& command) {
        auto answer = harness::fault(server_, command);
        EXPECT_TRUE(answer.ok()) << answer.error().text();
        if (!answer.ok()) return Json();
        EXPECT_EQ(answer->value("ok", false), true) << answer->dump();
        return *answer;
    }

    void file_fault(const std::string& path, Json fault) {
        fault["cmd"] = "file_fault";
        fault["path"] = path;
        control(fault);
    }

    // Serves `files` as the playtest's next build (the folder's old files removed).
    void publish(const Files& files) {
        fs::remove_all(data_ / "alpha");
        fs::create_directories(data_ / "alpha");
        for (const auto& [path, bytes] : files) ASSERT_TRUE(harness::write_file(data_ / "alpha", path, bytes).ok());
        auto admin_http = http_as("admin-token");
        ASSERT_TRUE(admin_http.ok());
        const HttpRequest rebuild = build_request(*admin_http, HttpMethod::Post, "/api/admin/playtests/alpha/rebuild");
        ASSERT_TRUE(send_and_read(*admin_http, rebuild).ok());
        const Json builds = control({{"cmd", "wait_builds"}});
        ASSERT_EQ(builds["builds"].value("alpha", ""), "ready") << builds.dump();
    }

    // Runs one sync job and keeps its events.
    Result<ManifestResponse> sync(const std::string& slug = "alpha") {
        std::stop_source never{std::nostopstate};
        return sync_with_stop(never, nullptr, slug);
    }

    // The same, with a stop source of the test's and `watch` seeing every status line and file
    // state as the job reports it (from the job's threads), to stop it on a sign of its progress.
    using Watch = std::function<void(const BackendEvent&)>;
    Result<ManifestResponse> sync_with_stop(std::stop_source& stop, const Watch& watch = nullptr,
                                            const std::string& slug = "alpha") {
        auto result = run_job(stop, watch, slug, false);
        if (!result) return result.error();
        return std::move(result->manifest);
    }

    // A verify: every file hashed, whatever the cache says.
    Result<SyncedFiles> verify(const std::string& slug = "alpha") {
        std::stop_source never{std::nostopstate};
        return run_job(never, nullptr, slug, true);
    }

    Result<SyncedFiles> run_job(std::stop_source& stop, const Watch& watch, const std::string& slug, bool verify) {
        control({{"cmd", "clear_requests"}});
        auto [sender, receiver] = make_channel<BackendEvent>();
        SyncReport report = sync_report_to(sender, slug);
        if (watch) {
            report.status = [&watch, forward = report.status](std::string text) {
                watch(event::Status{text});
                forward(std::move(text));
            };
            report.file_state = [&watch, slug, forward = report.file_state](const FileEntry& file, FileSyncState state) {
                watch(event::FileState{slug, file.path, file.size, state});
                forward(file, state);
            };
        }
        SyncJob job{slug, playtest_paths_of(client_ / "playtests" / slug), http_, report, stop.get_token(), verify};
        job.free_space = free_space_;
        auto result = run_sync_job(job);
        events_ = receiver.drain();
        return result;
    }

    std::vector<std::string> statuses() const {
        std::vector<std::string> out;
        for (const auto& e : events_) {
            if (const auto* s = std::get_if<event::Status>(&e)) out.push_back(s->text);
        }
        return out;
    }

    // The status lines with the speed texts that followed them, as "{line} | {speed}".
    std::vector<std::string> statuses_with_speeds() const {
        std::vector<std::string> out;
        for (const auto& e : events_) {
            if (const auto* s = std::get_if<event::Status>(&e)) out.push_back(s->text);
            if (const auto* s = std::get_if<event::Speed>(&e); s != nullptr && !out.empty()) out.back() += " | " + s->text;
        }
        return out;
    }

    std::vector<event::FileState> file_states() const {
        std::vector<event::FileState> out;
        for (const auto& e : events_) {
            if (const auto* s = std::get_if<event::FileState>(&e)) out.push_back(*s);
        }
        return out;
    }

    // The file requests of the last job, as sent, sorted.
    std::vector<std::string> file_requests() { return logged_file_requests(false); }
    // The same as "{path} {Range header}" ("{path} -" without one).
    std::vector<std::string> file_ranges() { return logged_file_requests(true); }

    std::vector<std::string> logged_file_requests(bool with_range) {
        std::vector<std::string> out;
        for (const auto& [slug, path, range] : file_requests_of_every_playtest()) {
            if (slug == "alpha") out.push_back(with_range ? path + " " + range : path);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Every file request of the last job, as sent: playtest, path and Range ("-" without one).
    struct FileRequest {
        std::string slug;
        std::string path;
        std::string range;
    };
    std::vector<FileRequest> file_requests_of_every_playtest() {
        std::vector<FileRequest> out;
        auto log = harness::request_log(server_);
        EXPECT_TRUE(log.ok());
        if (!log.ok()) return out;
        constexpr std::string_view kPrefix = "/api/playtests/";
        for (const auto& r : *log) {
            const std::string target = r.value("target", "");
            const auto files = target.find("/files/");
            if (!target.starts_with(kPrefix) || files == std::string::npos) continue;
            out.push_back({target.substr(kPrefix.size(), files - kPrefix.size()), target.substr(files + 7),
                           r["headers"].value("range", "-")});
        }
        return out;
    }

    // Where the jobs keep playtest "alpha": its folder in the library, its cache beside it.
    fs::path playtest() const { return client_ / "playtests" / "alpha"; }
    fs::path cache_file() const { return client_ / "playtests" / "alpha.sync-cache.json"; }
    std::string local(const std::string& relative) const { return harness::read_file(playtest() / relative); }
    void put(const std::string& relative, const std::string& bytes) {
        ASSERT_TRUE(harness::write_file(playtest(), relative, bytes).ok());
    }

    // Every regular file under the playtest folder with its content.
    Files local_files() const {
        Files out;
        if (!fs::exists(playtest())) return out;
        for (const auto& entry : fs::recursive_directory_iterator(playtest())) {
            if (entry.is_regular_file()) {
                out[entry.path().lexically_relative(playtest()).generic_string()] = harness::read_file(entry.path());
            }
        }
        return out;
    }

    harness::ScratchDir dir_;
    fs::path data_;
    fs::path client_;
    std::optional<harness::TestCerts> certs_;
    harness::DevServer server_;
    HttpContext http_;
    std::vector<BackendEvent> events_;
    // The free space the sync is told of; none: the disk's own.
    std::function<std::uint64_t(const fs::path&)> free_space_;
    // Set before start: the dev server's further options, the client's HTTP limits.
    std::vector<std::string> server_args_;
    HttpLimits limits_;
};

}  // namespace brenmoor::testing_support
