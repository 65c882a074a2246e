// brenmoor-cli login and playtests as a person runs them, against the real dev server; the test
// plays the browser on the server's login page.
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"
#include "net/http.hpp"
#include "settings/settings.hpp"
#include "testing/cli_run_posix.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::Json;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

using testing_support::cli_command;
using testing_support::CliRun;
using testing_support::finish_run;
using testing_support::run_cli;

harness::ServerState state_with_playtests() {
    harness::ServerState state = harness::minimal_records();
    auto playtest = [](const std::string& slug, const std::string& name, PlaytestState playtest_state,
                       std::vector<std::string> roles) {
        harness::StoredPlaytest p = harness::local_playtest_record(slug, name, "games/" + slug, "game.exe");
        p.state = playtest_state;
        p.timestamp = 0;
        p.settings.roles = std::move(roles);
        return p;
    };
    state.playtests = {playtest("alpha", "Alpha Test", PlaytestState::Open, {"Guest", "Administrator"}),
                       playtest("secret", "Secret", PlaytestState::Closed, {"Administrator"}),
                       playtest("zeta", "Zéta", PlaytestState::Pending, {"Guest"})};
    return state;
}

struct CliFixture : ::testing::Test {
    harness::ScratchDir dir = harness::make_temp_dir("brenmoor-cli-login");
    harness::DevServer server;
    fs::path folder = dir.path / "client";

    // State and game files are written before the server starts on them. A failed ASSERT here
    // makes GoogleTest skip the test body, so tests may rely on a running server.
    void SetUp() override {
        harness::DevServerOptions options;
        options.data_dir = dir.path / "data";
        ASSERT_TRUE(harness::write_state(options.data_dir, state_with_playtests()));
        for (const std::string slug : {"alpha", "secret", "zeta"}) {
            ASSERT_TRUE(harness::write_file(options.data_dir, "games/" + slug + "/game.exe", "MZ"));
        }
        auto started = harness::start_devserver(options);
        ASSERT_TRUE(started) << started.error().text();
        server = std::move(*started);
        // The command line begins with a cd into this folder, so it has to exist before the first
        // run.
        fs::create_directories(folder);
    }

    // Saves a complete new settings object, so each call also undoes what an earlier run did to
    // the stored token.
    void write_ini(const std::string& token) {
        ClientSettings settings;
        settings.path = folder / "client.ini";
        settings.server_url = server.url;
        settings.session_token = token;
        ASSERT_TRUE(save_settings(settings));
    }

    // Reads through load_settings because the file does not hold the token in clear. EXPECT rather
    // than ASSERT, which cannot be used in a function that returns a value.
    std::string stored_token() {
        auto settings = load_settings(folder / "client.ini");
        EXPECT_TRUE(settings) << settings.error().text();
        return settings ? settings->session_token : std::string();
    }
};

TEST_F(CliFixture, LoginWithoutBrowserThenListThePlaytests) {
    write_ini("");
    std::optional<int> raw;
    // The thread writes raw through a reference. raw is declared first so that it outlives the
    // thread, which is joined on destruction when an ASSERT below leaves early.
    std::jthread cli([&] { raw = std::system(cli_command(folder, "login --no-browser").c_str()); });

    // Play the browser: take the printed address, open the page and press "Log in" as guest.
    std::string url;
    // Waits at most about ten seconds, 100 rounds of 100 ms. The file is read while it is being
    // written, so an address counts only once its newline is there; otherwise a cut-off key could
    // be taken.
    for (int i = 0; i < 100 && url.empty(); ++i) {
        const std::string out = harness::read_file(folder / "cli.out");
        const auto at = out.find(server.url + "/login/authorize?key=");
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
            url = out.substr(at, out.find('\n', at) - at);
        } else {
            std::this_thread::sleep_for(100ms);
        }
    }
    ASSERT_FALSE(url.empty()) << harness::read_file(folder / "cli.err");
    auto settings = std::make_shared<SharedSettings>();
    settings->value.server_url = server.url;
    auto http = make_http_context(settings);
    ASSERT_TRUE(http) << http.error().text();
    auto page = send_and_read(*http, HttpRequest{HttpMethod::Get, url, {}, std::nullopt});
    ASSERT_TRUE(page) << page.error().text();
    EXPECT_THAT(page->body, HasSubstr("Log in"));
    auto pressed = send(*http, HttpRequest{HttpMethod::Post,
                                           server.url + "/login/authorize",
                                           {{"Content-Type", "application/x-www-form-urlencoded"}},
                                           "key=" + url.substr(url.find("key=") + 4) + "&discord_id=1&action=allow"});
    ASSERT_TRUE(pressed) << pressed.error().text();
    // Joining ends the write to raw and makes it visible here; before this the value must not be
    // read.
    cli.join();
    ASSERT_TRUE(raw);
    const CliRun login = finish_run(folder, *raw);
    EXPECT_EQ(login.status, 0) << login.err;
    EXPECT_EQ(login.err, "");
    EXPECT_THAT(login.out, HasSubstr(url + "\n"));
    EXPECT_THAT(login.out, ::testing::EndsWith("Logged in.\n"));
    EXPECT_FALSE(stored_token().empty());
    // Stored protected, never in clear.
    EXPECT_THAT(harness::read_file(folder / "client.ini"), Not(HasSubstr("session_token=" + stored_token() + "\n")));

    const CliRun list = run_cli(folder, "playtests");
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.err, "");
    // Columns are padded by characters, not bytes: "Zéta" has four characters in five UTF-8 bytes
    // and gets eight spaces, reaching the same twelve as "Alpha Test" with two.
    EXPECT_EQ(list.out,
              "slug   name        state\n"
              "alpha  Alpha Test  open\n"
              "zeta   Zéta        pending\n");
}

TEST_F(CliFixture, PlaytestsExplainsWhyItCannotList) {
    struct Case {
        std::string token;
        std::string err;
        bool token_kept;
    };
    const Case cases[] = {
        {"", "Not logged in: run \"brenmoor-cli login\" first.\n", true},
        {"banned-token", "Please log in again (banned).\n", false},
        // No such session (401): logging in again is the way out; a ban (403) is not.
        {"unknown-token", "Please log in again (unknown or revoked session). Then run `brenmoor-cli login`.\n", false},
        {"norole-token", "No access: You have no playtest role yet. Ask an administrator for access.\n", true},
        {"guest-token\r\nX-Injected: 1",
         "Cannot reach server: session token is not a valid header: it contains a carriage return\n", true},
    };
    for (const auto& c : cases) {
        write_ini(c.token);
        const CliRun run = run_cli(folder, "playtests");
        EXPECT_EQ(run.status, 1) << c.token;
        EXPECT_EQ(run.out, "") << c.token;
        EXPECT_EQ(run.err, c.err) << c.token;
        EXPECT_EQ(stored_token(), c.token_kept ? c.token : "") << c.token;
    }
    const CliRun help = run_cli(folder, "--help");
    EXPECT_THAT(help.out, HasSubstr("login [--no-browser]"));
    EXPECT_THAT(help.out, HasSubstr("playtests"));
    EXPECT_EQ(run_cli(folder, "login --browser").status, 2);
}

}  // namespace
}  // namespace brenmoor
