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
using harness::ScratchDir;
using testclient::Endpoint;

// Builds the records and source files a server test needs, writes them to a scratch directory and
// starts a server over them. A test takes test_state(), changes it if it likes and hands it to
// start(), which writes the files before launching the server and returns it with an endpoint for
// the test client. Setup failures are recorded as test failures but do not stop the helpers, so a
// test can go on with a default-constructed server.
inline SourceConfig local_source(const std::string& path, bool developers_only = false) {
    return LocalSource{path, "", developers_only, false};
}

inline harness::StoredPlaytest playtest(const std::string& slug, const std::string& name,
                                        std::vector<SourceConfig> sources, std::vector<std::string> roles) {
    harness::StoredPlaytest p = harness::local_playtest_record(slug, name, slug, "game.exe");
    // Replaces the sources the record came with, so the list passed in is the whole list.
    p.settings.sources = std::move(sources);
    p.settings.roles = std::move(roles);
    p.settings.init = "x";
    p.settings.admin_command_line = "game.exe -admin";
    p.settings.developer_command_line = "game.exe -dev";
    return p;
}

// Playtest "alpha" (every role; a developers-only source with tools/dev.txt) and "secret"
// (Developers and Administrators only), plus a user whose name needs HTML escaping and a
// second administrator.
inline harness::ServerState test_state() {
    harness::ServerState state = harness::minimal_records();
    // Assignment drops the playtests of the minimal records, while the users and sessions below
    // are added to the existing ones.
    state.playtests = {playtest("alpha", "Alpha", {local_source("alpha/common"), local_source("alpha/devtools", true)},
                                {"Guest", "Developer", "Administrator"}),
                       playtest("secret", "Secret", {local_source("alpha/common")}, {"Developer", "Administrator"})};
    harness::StoredUser tom = harness::user_record(6, "<b>Tom & \"Jerry\"</b>", "Guest");
    // An administrator who is not the super administrator.
    harness::StoredUser admin2 = harness::user_record(7, "admin2", "Administrator");
    // Goes through pointers so that the changes reach tom and admin2 themselves. It has to run
    // before push_back, which copies them.
    for (harness::StoredUser* u : {&tom, &admin2}) {
        u->ip = "";
        u->first_seen = 0;
        u->last_seen = 0;
    }
    state.users.push_back(tom);
    state.users.push_back(admin2);
    // The 7 ties the session to admin2's record above; change both together.
    state.sessions.push_back(harness::session_record("admin2-token", 7));
    return state;
}

// The state file and the source files of test_state()'s playtests.
inline void write_data(const std::filesystem::path& data, const harness::ServerState& state) {
    EXPECT_TRUE(harness::write_state(data, state).ok());
    EXPECT_TRUE(harness::write_file(data, "alpha/common/game.exe", "MZ-game").ok());
    EXPECT_TRUE(harness::write_file(data, "alpha/common/data/common.txt", "common data\n").ok());
    EXPECT_TRUE(harness::write_file(data, "alpha/devtools/tools/dev.txt", "developer tools\n").ok());
}

// Members are destroyed in reverse order, so the server goes before the directory that holds its
// data. Keep dir first.
struct Started {
    ScratchDir dir;
    std::optional<harness::TestCerts> certs;
    DevServer server;
    Endpoint endpoint;
};

inline Started start(bool tls, const harness::ServerState& state, const std::string& min_version = {},
              const std::string& download = {}, std::vector<std::string> extra_args = {}) {
    Started s{harness::make_temp_dir("devserver-test"), std::nullopt, {}, {}};
    if (tls) {
        auto certs = harness::make_test_certs(s.dir.path);
        // EXPECT, because ASSERT returns without a value and would not compile in a function that
        // returns Started.
        EXPECT_TRUE(certs.ok()) << (certs.ok() ? "" : certs.error().text());
        if (certs.ok()) s.certs = *certs;
    }
    const auto data = s.dir.path / "data";
    write_data(data, state);
    harness::DevServerOptions options;
    options.data_dir = data;
    // Still empty when TLS was not asked for or the certificates could not be made.
    options.tls = s.certs;
    options.min_client_version = min_version;
    if (!download.empty()) {
        EXPECT_TRUE(harness::write_file(s.dir.path, "client.bin", download).ok());
        // Set only for a non-empty download; the file lies beside the data directory, not in it.
        options.client_download = s.dir.path / "client.bin";
    }
    options.extra_args = std::move(extra_args);
    auto server = harness::start_devserver(options);
    EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error().text());
    if (server.ok()) s.server = std::move(*server);
    // Read after the move above, because the port comes from the started server.
    s.endpoint.port = s.server.port;
    // A CA file is what makes the test client use TLS, so it is set only along with certificates.
    if (s.certs) s.endpoint.ca_file = s.certs->ca_cert.string();
    return s;
}

inline Json wait_builds(DevServer& server) {
    auto answer = harness::fault(server, Json{{"cmd", "wait_builds"}});
    EXPECT_TRUE(answer.ok());
    // A failed command has already been recorded, and the caller gets a default Json.
    return answer.ok() ? *answer : Json();
}

}  // namespace brenmoor::server_fixture
