// What the server tests share: a state file with two playtests and their source files, and a
// started server (plain or TLS) over them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "lib/json.hpp"
#include "test_client.hpp"

namespace brenmoor::server_fixture {

using harness::DevServer;
using harness::TempDir;
using testclient::Endpoint;

// Builds the JSON state and files a server test runs on, then starts a server over them. The usual
// path is test_state(), optionally edited by the test, then start(), which writes the state and
// source files to a fresh temporary directory before launching. The Started it returns holds the
// server, its directory and the endpoint for clients, so it must outlive every request. Setup
// failures are recorded with EXPECT, which does not stop the test.
inline Json local_source(const std::string& path, bool developers_only = false) {
    return Json{{"type", "local"}, {"path", path}, {"mount", ""}, {"developers_only", developers_only},
                {"wait_for_open", false}};
}

// The state is open and the timestamp fixed, so playtests differ only in slug, name, sources and
// roles. The three command lines are distinct, which lets a test tell which one was used.
inline Json playtest(const std::string& slug, const std::string& name, Json sources, Json roles) {
    return Json{{"slug", slug},
                {"state", "open"},
                {"timestamp", 1700000000},
                {"settings",
                 Json{{"name", name},
                      {"sources", std::move(sources)},
                      {"roles", std::move(roles)},
                      {"init", "x"},
                      {"init_admin", ""},
                      {"command_line", "game.exe"},
                      {"admin_command_line", "game.exe -admin"},
                      {"developer_command_line", "game.exe -dev"}}}};
}

// Playtest "alpha" (every role; a developers-only source with tools/dev.txt) and "secret"
// (Developers and Administrators only), plus a user whose name needs HTML escaping and a
// second administrator.
inline Json test_state() {
    Json state = harness::minimal_state();
    // Assignment replaces any playtests from minimal_state(), while the users and sessions below
    // are appended to the ones it supplies. Both playtests share alpha/common, so one set of files
    // serves them.
    state["playtests"] = Json::array(
        {playtest("alpha", "Alpha",
                  Json::array({local_source("alpha/common"), local_source("alpha/devtools", true)}),
                  Json::array({"Guest", "Developer", "Administrator"})),
         playtest("secret", "Secret", Json::array({local_source("alpha/common")}),
                  Json::array({"Developer", "Administrator"}))});
    state["users"].push_back(Json{{"discord_id", 6}, {"username", "<b>Tom & \"Jerry\"</b>"},
                                  {"role", "Guest"}, {"banned", false}, {"ip", ""},
                                  {"first_seen", 0}, {"last_seen", 0}});
    // An administrator who is not the super administrator.
    state["users"].push_back(Json{{"discord_id", 7}, {"username", "admin2"}, {"role", "Administrator"},
                                  {"banned", false}, {"ip", ""}, {"first_seen", 0}, {"last_seen", 0}});
    // The session is tied to its user by discord_id 7; change both together.
    state["sessions"].push_back(Json{{"token", "admin2-token"}, {"discord_id", 7}});
    return state;
}

// The state file and the source files of test_state()'s playtests.
inline void write_data(const std::filesystem::path& data, const Json& state) {
    // Paths are relative to data and must start with a source path from test_state():
    // alpha/devtools/tools/dev.txt is tools/dev.txt within the source alpha/devtools.
    EXPECT_TRUE(harness::write_state(data, state).ok());
    EXPECT_TRUE(harness::write_file(data, "alpha/common/game.exe", "MZ-game").ok());
    EXPECT_TRUE(harness::write_file(data, "alpha/common/data/common.txt", "common data\n").ok());
    EXPECT_TRUE(harness::write_file(data, "alpha/devtools/tools/dev.txt", "developer tools\n").ok());
}

// Members are destroyed in reverse order, so server goes before dir, which holds its data. Keep
// dir declared first.
struct Started {
    TempDir dir;
    std::optional<harness::TestCerts> certs;
    DevServer server;
    Endpoint endpoint;
};

inline Started start(bool tls, Json state, const std::string& min_version = {},
              const std::string& download = {}, std::vector<std::string> extra_args = {}) {
    Started s{harness::make_temp_dir("devserver-test"), std::nullopt, {}, {}};
    if (tls) {
        auto certs = harness::make_test_certs(s.dir.path);
        EXPECT_TRUE(certs.ok()) << (certs.ok() ? "" : certs.error().text());
        if (certs.ok()) s.certs = *certs;
    }
    const auto data = s.dir.path / "data";
    write_data(data, state);
    harness::DevServerOptions options;
    options.data_dir = data;
    options.tls = s.certs;
    options.min_client_version = min_version;
    // An empty download leaves client_download at its default. Otherwise the file is written
    // beside the data directory, not inside it.
    if (!download.empty()) {
        EXPECT_TRUE(harness::write_file(s.dir.path, "client.bin", download).ok());
        options.client_download = s.dir.path / "client.bin";
    }
    options.extra_args = std::move(extra_args);
    auto server = harness::start_devserver(options);
    EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error().text());
    if (server.ok()) s.server = std::move(*server);
    // Read after the move, because the port comes from the started server; if the start failed, it
    // is that of a default DevServer.
    s.endpoint.port = s.server.port;
    if (s.certs) s.endpoint.ca_file = s.certs->ca_cert.string();
    return s;
}

// Sends the wait_builds command through harness::fault and returns the reply, or a null Json after
// recording a failure.
inline Json wait_builds(DevServer& server) {
    auto answer = harness::fault(server, Json{{"cmd", "wait_builds"}});
    EXPECT_TRUE(answer.ok());
    return answer.ok() ? *answer : Json();
}

}  // namespace brenmoor::server_fixture
