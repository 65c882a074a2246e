// The real server binary over real sockets, plain and TLS.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.hpp"
#include "lib/blake3_hash.hpp"
#include "lib/json.hpp"
#include "lib/strings.hpp"
#include "options.hpp"
#include "test_client.hpp"

namespace brenmoor {
namespace {

using harness::DevServer;
using harness::TempDir;
using testclient::client_headers;
using testclient::Endpoint;
using testclient::HttpResponse;
using testclient::WsHandle;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

Json local_source(const std::string& path, bool developers_only = false) {
    return Json{{"type", "local"}, {"path", path}, {"mount", ""}, {"developers_only", developers_only},
                {"wait_for_open", false}};
}

Json playtest(const std::string& slug, const std::string& name, Json sources, Json roles) {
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
Json test_state() {
    Json state = harness::minimal_state();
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
    state["sessions"].push_back(Json{{"token", "admin2-token"}, {"discord_id", 7}});
    return state;
}

// The state file and the source files of test_state()'s playtests.
void write_data(const std::filesystem::path& data, const Json& state) {
    EXPECT_TRUE(harness::write_state(data, state).ok());
    EXPECT_TRUE(harness::write_file(data, "alpha/common/game.exe", "MZ-game").ok());
    EXPECT_TRUE(harness::write_file(data, "alpha/common/data/common.txt", "common data\n").ok());
    EXPECT_TRUE(harness::write_file(data, "alpha/devtools/tools/dev.txt", "developer tools\n").ok());
}

struct Started {
    TempDir dir;
    std::optional<harness::TestCerts> certs;
    DevServer server;
    Endpoint endpoint;
};

Started start(bool tls, Json state, const std::string& min_version = {},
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
    if (!download.empty()) {
        EXPECT_TRUE(harness::write_file(s.dir.path, "client.bin", download).ok());
        options.client_download = s.dir.path / "client.bin";
    }
    options.extra_args = std::move(extra_args);
    auto server = harness::start_devserver(options);
    EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error().text());
    if (server.ok()) s.server = std::move(*server);
    s.endpoint.port = s.server.port;
    if (s.certs) s.endpoint.ca_file = s.certs->ca_cert.string();
    return s;
}

Json wait_builds(DevServer& server) {
    auto answer = harness::fault(server, Json{{"cmd", "wait_builds"}});
    EXPECT_TRUE(answer.ok());
    return answer.ok() ? *answer : Json();
}

class ServerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        s_ = start(GetParam(), test_state());
        ASSERT_GT(s_.server.port, 0);
        EXPECT_EQ(wait_builds(s_.server)["builds"], (Json{{"alpha", "ready"}, {"secret", "ready"}}));
    }

    HttpResponse call(const std::string& method, const std::string& target, const std::string& token,
                      const std::string& body = {}) {
        auto headers = client_headers(token);
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        auto r = testclient::request(s_.endpoint, method, target, headers, body);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? *r : HttpResponse{};
    }

    WsHandle open_ws(const std::string& token, const std::string& query = {}) {
        auto r = testclient::ws_connect(s_.endpoint, "/api/ws" + query, client_headers(token));
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        if (!r.ok()) return {};
        auto* ws = std::get_if<WsHandle>(&*r);
        EXPECT_NE(ws, nullptr) << "handshake refused: " << std::get<HttpResponse>(*r).status;
        return ws ? std::move(*ws) : WsHandle{};
    }

    Started s_;
};

Json read_event(WsHandle& ws) {
    auto message = testclient::ws_read(ws);
    EXPECT_TRUE(message.ok());
    if (!message.ok() || message->closed) {
        return Json{{"closed", message.ok() ? message->text : "read failed"}};
    }
    auto json = parse_json(message->text);
    EXPECT_TRUE(json.ok()) << message->text;
    return json.ok() ? *json : Json();
}

// Reads events until one of the given type arrives (at most 50).
Json read_until(WsHandle& ws, const std::string& type) {
    for (int i = 0; i < 50; ++i) {
        Json event = read_event(ws);
        if (event.contains("closed")) return event;
        if (event.value("type", "") == type) return event;
    }
    ADD_FAILURE() << "no " << type << " event";
    return Json();
}

std::vector<std::string> paths(const RoleManifest& manifest) {
    std::vector<std::string> out;
    for (const auto& f : manifest.files) out.push_back(f.path);
    return out;
}

TEST_P(ServerTest, EachRoleGetsItsOwnManifest) {
    struct Case {
        std::string token;
        std::string command_line;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {"guest-token", "game.exe", {"data/common.txt", "game.exe", "init.txt"}},
        {"dev-token", "game.exe -dev", {"data/common.txt", "game.exe", "init.txt", "tools/dev.txt"}},
        {"admin-token", "game.exe -admin", {"data/common.txt", "game.exe", "init.txt", "tools/dev.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        const HttpResponse r = call("GET", "/api/playtests/alpha/manifest", c.token);
        ASSERT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(r.headers.at("content-type"), "application/json");
        auto manifest = decode_text<ManifestResponse>(r.body);
        ASSERT_TRUE(manifest.ok()) << r.body;
        EXPECT_EQ(manifest->name, "Alpha");
        EXPECT_GT(manifest->timestamp, 1700000000u);  // the build bumped it
        EXPECT_EQ(manifest->manifest.command_line, c.command_line);
        EXPECT_EQ(paths(manifest->manifest), c.files);
        EXPECT_EQ(manifest->manifest.files[0],
                  (FileEntry{"data/common.txt",
                             "b9ee6bee39e0325d10630312b05a575f3e3f2a476b2a6c6448f3e933d5a394e9", 12}));
    }
}

TEST_P(ServerTest, RefusalsCarryStatusAndText) {
    struct Case {
        std::string token;
        std::string target;
        unsigned status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"", "/api/playtests/alpha/manifest", 401, "missing session token"},
        {"not-a-session", "/api/playtests/alpha/manifest", 401, "unknown or revoked session"},
        {"banned-token", "/api/playtests/alpha/manifest", 403, "banned"},
        {"norole-token", "/api/playtests/alpha/manifest", 403, "you have no playtest role"},
        {"guest-token", "/api/playtests/secret/manifest", 403, "this playtest is not available to your role"},
        {"guest-token", "/api/playtests/secret/files/game.exe", 403, "this playtest is not available to your role"},
        {"guest-token", "/api/playtests/nope/manifest", 404, "unknown playtest"},
        {"guest-token", "/api/nothing-here", 404, "not found"},
        // Only manifest paths are served: no traversal, no files of other roles.
        {"guest-token", "/api/playtests/alpha/files/../state.json", 404, "no such file in this playtest"},
        {"guest-token", "/api/playtests/alpha/files/%2e%2e/%2e%2e/data/state.json", 404, "no such file in this playtest"},
        {"guest-token", "/api/playtests/alpha/files/tools/dev.txt", 404, "no such file in this playtest"},
        {"guest-token", "/api/playtests/alpha/files/bad%zzescape", 400, "malformed file path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token + " " + c.target);
        const HttpResponse r = call("GET", c.target, c.token);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST_P(ServerTest, FilesAreServedWithTheirBytes) {
    HttpResponse r = call("GET", "/api/playtests/alpha/files/data/common.txt", "guest-token");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "common data\n");
    EXPECT_EQ(r.headers.at("content-length"), "12");
    // Encoded the way the client encodes paths.
    r = call("GET", "/api/playtests/alpha/files/data%2Fcommon%2Etxt", "guest-token");
    EXPECT_EQ(r.body, "common data\n");
    r = call("GET", "/api/playtests/alpha/files/tools/dev.txt", "dev-token");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "developer tools\n");
    r = call("GET", "/api/playtests/alpha/files/init.txt", "guest-token");
    EXPECT_EQ(r.body, "x");
}

TEST_P(ServerTest, AdministrationIsRefusedToAGuest) {
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"POST", "/api/admin/playtests/alpha/rebuild"},
        {"GET", "/api/admin/releases"},
        {"POST", "/api/admin/users/3/ban"},
        {"GET", "/api/admin/discord/guilds/100/roles"},
        {"GET", "/api/admin/unknown"},
    };
    for (const auto& [method, target] : requests) {
        SCOPED_TRACE(target);
        const HttpResponse r = call(method, target, "guest-token");
        EXPECT_EQ(r.status, 403u);
        EXPECT_EQ(r.body, "administrators only");
    }
    EXPECT_EQ(call("POST", "/api/admin/users/3/ban", "").status, 401u);
}

TEST_P(ServerTest, AdministratorReadsGuildsAndReleases) {
    HttpResponse r = call("GET", "/api/admin/discord/guilds/100/channels", "admin-token");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"([{"id":301,"name":"general"},{"id":302,"name":"news"}])");
    r = call("GET", "/api/admin/discord/guilds/100/roles", "admin-token");
    EXPECT_EQ(r.body, R"([{"id":201,"name":"Tester"},{"id":202,"name":"Dev"}])");
    EXPECT_EQ(call("GET", "/api/admin/discord/guilds/999/roles", "admin-token").status, 404u);
    r = call("GET", "/api/admin/releases", "admin-token");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "[]");
    EXPECT_EQ(call("GET", "/api/admin/releases/5/assets", "admin-token").status, 404u);
}

TEST_P(ServerTest, LiveSocketStartsWithTheUsersView) {
    WsHandle guest = open_ws("guest-token");
    Json hello = read_event(guest);
    EXPECT_EQ(hello, (Json{{"type", "hello"}, {"username", "guest"}, {"discord_id", 1},
                           {"role", "Guest"}, {"denied", nullptr}}));
    EXPECT_EQ(read_event(guest), (Json{{"type", "access"}, {"role", "Guest"}, {"denied", nullptr}}));
    Json list = read_event(guest);
    ASSERT_EQ(list.value("type", ""), "playtests");
    ASSERT_EQ(list["list"].size(), 1u);  // "secret" is not for Guests
    EXPECT_EQ(list["list"][0]["slug"], "alpha");
    EXPECT_EQ(list["list"][0]["build"], "ready");

    WsHandle admin = open_ws("admin-token");
    std::vector<std::string> types;
    for (int i = 0; i < 7; ++i) {
        Json event = read_event(admin);
        types.push_back(event.value("type", "?"));
        EXPECT_TRUE(decode<ServerEvent>(event).ok()) << event.dump();
        if (types.back() == "users") {
            const auto users = decode<UsersEvent>(event);
            ASSERT_TRUE(users.ok());
            EXPECT_TRUE(users->list[0].online);   // the guest's socket is open
            EXPECT_TRUE(users->list[2].super_admin);
            EXPECT_FALSE(users->list[3].online);
        }
    }
    EXPECT_THAT(types, ElementsAre("hello", "access", "playtests", "admin_playtests", "progress",
                                   "users", "discord"));

    // A role check re-sends the access event.
    ASSERT_TRUE(testclient::ws_send(guest, R"({"type":"refresh"})").ok());
    EXPECT_EQ(read_event(guest), (Json{{"type", "access"}, {"role", "Guest"}, {"denied", nullptr}}));

    WsHandle nobody = open_ws("norole-token");
    read_event(nobody);
    EXPECT_EQ(read_event(nobody),
              (Json{{"type", "access"}, {"role", nullptr},
                    {"denied", "You have no playtest role yet. Ask an administrator for access."}}));
    EXPECT_EQ(read_event(nobody), (Json{{"type", "playtests"}, {"list", Json::array()}}));
}

TEST_P(ServerTest, HandshakeRefusalsCarryStatusAndText) {
    struct Case {
        std::string token;
        std::string query;
        unsigned status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"", "", 401, "missing session token"},
        {"revoked", "", 401, "unknown or revoked session"},
        {"banned-token", "", 403, "banned"},
        {"", "?login=not-a-key", 401, "unknown or expired login key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token + c.query);
        auto r = testclient::ws_connect(s_.endpoint, "/api/ws" + c.query, client_headers(c.token));
        ASSERT_TRUE(r.ok()) << r.error().text();
        const auto* refused = std::get_if<HttpResponse>(&*r);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->status, c.status);
        EXPECT_EQ(refused->body, c.body);
    }
}

TEST_P(ServerTest, RevokeAndBanLogTheUserOut) {
    struct Case {
        std::string token;
        std::string action;
        std::string reason;
        unsigned status_after;
        std::uint64_t user;
    };
    const std::vector<Case> cases = {
        {"guest-token", "revoke", "session revoked", 401, 1},
        {"dev-token", "ban", "banned", 401, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        WsHandle ws = open_ws(c.token);
        EXPECT_EQ(read_until(ws, "playtests").value("type", ""), "playtests");
        const HttpResponse r =
            call("POST", "/api/admin/users/" + std::to_string(c.user) + "/" + c.action, "admin-token");
        EXPECT_EQ(r.status, 204u);
        EXPECT_EQ(read_event(ws), (Json{{"type", "logged_out"}, {"reason", c.reason}}));
        EXPECT_EQ(read_event(ws), (Json{{"closed", c.reason}}));
        const HttpResponse after = call("GET", "/api/playtests/alpha/manifest", c.token);
        EXPECT_EQ(after.status, c.status_after);
        EXPECT_EQ(after.body, "unknown or revoked session");
    }
    EXPECT_EQ(call("POST", "/api/admin/users/2/unban", "admin-token").status, 204u);
    EXPECT_EQ(call("POST", "/api/admin/users/77/ban", "admin-token").status, 404u);
}

TEST_P(ServerTest, OnlyTheSuperAdministratorMayActOnAdministrators) {
    // In order: refusals leave everything as it was; the last rows change state.
    struct Case {
        std::string actor;
        std::string target;  // "{id}/{action}"
        unsigned status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"admin2-token", "3/ban", 403, "the super administrator cannot be banned"},
        {"admin-token", "3/ban", 403, "the super administrator cannot be banned"},
        {"admin2-token", "3/revoke", 403, "only the super administrator can end their own session"},
        {"admin2-token", "7/ban", 403, "only the super administrator can ban another administrator"},
        {"admin2-token", "3/unban", 204, ""},
        {"admin2-token", "1/revoke", 204, ""},
        {"admin2-token", "7/revoke", 204, ""},  // their own session
        {"admin-token", "7/ban", 204, ""},
        {"admin-token", "7/unban", 204, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.actor + " " + c.target);
        const HttpResponse r = call("POST", "/api/admin/users/" + c.target, c.actor);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(call("GET", "/api/playtests/alpha/manifest", "admin-token").status, 200u);
    EXPECT_EQ(call("GET", "/api/playtests/alpha/manifest", "admin2-token").status, 401u);
    const Json saved = Json::parse(harness::read_file(s_.dir.path / "data" / "state.json"));
    EXPECT_EQ(saved["users"][2]["banned"], false);
    EXPECT_EQ(saved["users"][6]["banned"], false);
}

TEST_P(ServerTest, UnreadableLiveMessagesAreIgnored) {
    WsHandle guest = open_ws("guest-token");
    read_until(guest, "playtests");
    for (const std::string text : {R"({"type":5})", R"({"type":null})", "[1,2]", "not json", "{}"}) {
        ASSERT_TRUE(testclient::ws_send(guest, text).ok());
    }
    ASSERT_TRUE(testclient::ws_send(guest, R"({"type":"refresh"})").ok());
    EXPECT_EQ(read_event(guest), (Json{{"type", "access"}, {"role", "Guest"}, {"denied", nullptr}}));
}

TEST_P(ServerTest, ALongCloseReasonIsCutAtACharacterBoundary) {
    WsHandle guest = open_ws("guest-token");
    read_until(guest, "playtests");
    std::string reason;
    for (int i = 0; i < 62; ++i) reason += "\xC3\xA9";  // 124 bytes; 123 fit into a close frame
    auto closed = harness::fault(s_.server, Json{{"cmd", "close_sockets"}, {"code", 4000}, {"reason", reason}});
    ASSERT_TRUE(closed.ok());
    EXPECT_EQ((*closed)["sockets"], 1);
    EXPECT_EQ(read_event(guest), (Json{{"closed", reason.substr(0, 122)}}));
}

TEST_P(ServerTest, ControlCommandsRejectMistypedFlags) {
    WsHandle guest = open_ws("guest-token");  // must survive every refused command
    read_until(guest, "playtests");
    struct Case {
        Json command;
        std::string error;
    };
    const std::vector<Case> cases = {
        {Json{{"cmd", "send_frame"}, {"text", "x"}, {"login", "yes"}}, "\"login\" must be true or false"},
        {Json{{"cmd", "close_sockets"}, {"login", 1}}, "\"login\" must be true or false"},
        {Json{{"cmd", "requests"}, {"clear", "true"}}, "\"clear\" must be true or false"},
        {Json{{"cmd", "close_sockets"}, {"discord_id", "1"}}, "\"discord_id\" must be an unsigned number"},
        {Json{{"cmd", "send_frame"}, {"text", "x"}, {"discord_id", -1}}, "\"discord_id\" must be an unsigned number"},
        {Json{{"cmd", "file_fault"}, {"path", "data/common.txt"}, {"chunked", "yes"}}, "\"chunked\" must be true or false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.dump());
        auto answer = harness::fault(s_.server, c.command);
        ASSERT_TRUE(answer.ok()) << answer.error().text();
        EXPECT_EQ(*answer, (Json{{"ok", false}, {"error", c.error}}));
    }
    EXPECT_EQ(*harness::fault(s_.server, Json{{"cmd", "ping"}}), (Json{{"ok", true}}));
    ASSERT_TRUE(testclient::ws_send(guest, R"({"type":"refresh"})").ok());
    EXPECT_EQ(read_event(guest)["type"], "access");
}

// Posts the login form and returns the page.
HttpResponse post_form(const Endpoint& endpoint, const std::string& form) {
    auto r = testclient::request(endpoint, "POST", "/login/authorize",
                                 {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : HttpResponse{};
}

TEST_P(ServerTest, LoginFlowHandsOutAWorkingToken) {
    const HttpResponse started = call("POST", "/api/login/start", "");
    ASSERT_EQ(started.status, 200u);
    auto login = decode_text<LoginStartResponse>(started.body);
    ASSERT_TRUE(login.ok()) << started.body;
    EXPECT_EQ(login->poll_key.size(), 64u);
    EXPECT_EQ(login->authorize_url, s_.server.url + "/login/authorize?key=" + login->poll_key);

    WsHandle wait = open_ws("", "?login=" + login->poll_key);

    auto page = testclient::request(s_.endpoint, "GET", "/login/authorize?key=" + login->poll_key);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->status, 200u);
    EXPECT_EQ(page->headers.at("content-type"), "text/html; charset=utf-8");
    EXPECT_THAT(page->body, HasSubstr("&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt; (Guest)"));
    EXPECT_THAT(page->body, Not(HasSubstr("<b>Tom")));
    EXPECT_THAT(page->body, HasSubstr("value=\"" + login->poll_key + "\""));

    const HttpResponse done = post_form(s_.endpoint, "key=" + login->poll_key + "&discord_id=2&action=allow");
    EXPECT_EQ(done.status, 200u);
    EXPECT_THAT(done.body, HasSubstr("Logged in as dev."));

    Json event = read_event(wait);
    ASSERT_EQ(event.value("type", ""), "login");
    EXPECT_EQ(event["status"], "ok");
    EXPECT_EQ(event["message"], nullptr);
    const std::string token = event.value("session_token", "");
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(read_event(wait), (Json{{"closed", "login finished"}}));

    EXPECT_EQ(call("GET", "/api/playtests/secret/manifest", token).status, 200u);
    WsHandle live = open_ws(token);
    EXPECT_EQ(read_event(live)["username"], "dev");

    // The key was single-use.
    auto again = testclient::request(s_.endpoint, "GET", "/login/authorize?key=" + login->poll_key);
    EXPECT_EQ(again->status, 404u);
    auto reused = testclient::ws_connect(s_.endpoint, "/api/ws?login=" + login->poll_key, client_headers(""));
    ASSERT_TRUE(reused.ok());
    EXPECT_TRUE(std::holds_alternative<HttpResponse>(*reused));

    // The new token is kept only as a digest.
    const std::string saved = harness::read_file(s_.dir.path / "data" / "state.json");
    EXPECT_THAT(saved, Not(HasSubstr(token)));
    EXPECT_THAT(saved, Not(HasSubstr("guest-token")));
    EXPECT_THAT(saved, HasSubstr("token_sha256"));
}

TEST_P(ServerTest, LoginDecidedBeforeTheSocketOpensIsStillDelivered) {
    struct Case {
        std::string form_tail;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"&action=deny",
         Json{{"type", "login"}, {"status", "failed"}, {"session_token", nullptr},
              {"message", "The login was denied."}}},
        {"&discord_id=5&action=allow",
         Json{{"type", "login"}, {"status", "failed"}, {"session_token", nullptr},
              {"message", "This account is banned."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form_tail);
        auto login = decode_text<LoginStartResponse>(call("POST", "/api/login/start", "").body);
        ASSERT_TRUE(login.ok());
        EXPECT_EQ(post_form(s_.endpoint, "key=" + login->poll_key + c.form_tail).status, 200u);
        WsHandle wait = open_ws("", "?login=" + login->poll_key);
        EXPECT_EQ(read_event(wait), c.expected);
    }
}

TEST_P(ServerTest, SavingCreatesUniqueSlugsAndPushesToAdministrators) {
    WsHandle admin = open_ws("admin-token");
    read_until(admin, "discord");
    const std::string body =
        R"j({"slug":null,"settings":{"name":"Alpha Test #2 (EU)","sources":[],"roles":["Guest"],)j"
        R"j("init":"","init_admin":"","command_line":"run.exe","admin_command_line":""}})j";
    HttpResponse r = call("POST", "/api/admin/playtests", "admin-token", body);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, R"({"slug":"alpha-test-2-eu"})");
    r = call("POST", "/api/admin/playtests", "admin-token", body);
    EXPECT_EQ(r.body, R"({"slug":"alpha-test-2-eu-2"})");

    Json list = read_until(admin, "admin_playtests");
    ASSERT_EQ(list["list"].size(), 3u);
    EXPECT_EQ(list["list"][2]["slug"], "alpha-test-2-eu");

    r = call("POST", "/api/admin/playtests", "admin-token", R"({"slug":"missing","settings":{}})");
    EXPECT_EQ(r.status, 400u);
    EXPECT_THAT(r.body, StartsWith("invalid request body: "));
    r = call("POST", "/api/admin/playtests/alpha/state", "admin-token", R"({"state":"Open"})");
    EXPECT_EQ(r.status, 400u);
    r = call("POST", "/api/admin/playtests/alpha/state", "admin-token", R"({"state":"pending"})");
    EXPECT_EQ(r.status, 204u);
    EXPECT_EQ(call("POST", "/api/admin/playtests/nope/rebuild", "admin-token").status, 404u);

    const Json builds = wait_builds(s_.server)["builds"];
    EXPECT_EQ(builds["alpha-test-2-eu-2"], "ready");
    auto manifest = decode_text<ManifestResponse>(call("GET", "/api/playtests/alpha-test-2-eu/manifest", "guest-token").body);
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(manifest->manifest.command_line, "run.exe");
    EXPECT_TRUE(manifest->manifest.files.empty());
}

TEST_P(ServerTest, RebuildReportsProgressAndBumpsTheTimestamp) {
    WsHandle admin = open_ws("admin-token");
    Json before = read_until(admin, "admin_playtests");
    const std::uint64_t old_stamp = before["list"][0]["timestamp"].get<std::uint64_t>();
    read_until(admin, "discord");
    EXPECT_EQ(call("POST", "/api/admin/playtests/alpha/rebuild", "admin-token").status, 204u);

    bool saw_progress = false;
    bool saw_building = false;
    std::optional<Json> ready;
    for (int i = 0; i < 100 && !ready; ++i) {
        Json event = read_event(admin);
        ASSERT_FALSE(event.contains("closed"));
        const std::string type = event.value("type", "");
        if (type == "progress" && !event["list"].empty()) {
            auto progress = decode<ProgressEvent>(event);
            ASSERT_TRUE(progress.ok()) << event.dump();
            EXPECT_EQ(progress->list[0].slug, "alpha");
            EXPECT_EQ(progress->list[0].build, BuildStatus::Building);
            saw_progress = true;
        }
        if (type == "admin_playtests") {
            const Json& alpha = event["list"][0];
            if (alpha["build"] == "building") saw_building = true;
            if (alpha["build"] == "ready" && saw_building) ready = alpha;
        }
    }
    EXPECT_TRUE(saw_progress);
    ASSERT_TRUE(ready.has_value());
    EXPECT_GT((*ready)["timestamp"].get<std::uint64_t>(), old_stamp);
    auto files = decode<std::vector<FileEntry>>((*ready)["files"]);
    ASSERT_TRUE(files.ok());
    ASSERT_EQ(files->size(), 4u);  // every path of any role
    EXPECT_EQ((*files)[3].path, "tools/dev.txt");
    auto manifest = decode_text<ManifestResponse>(call("GET", "/api/playtests/alpha/manifest", "guest-token").body);
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(manifest->timestamp, (*ready)["timestamp"].get<std::uint64_t>());
}

TEST_P(ServerTest, DiscordSettingsAreStoredAndEchoed) {
    WsHandle admin = open_ws("admin-token");
    read_until(admin, "discord");
    const std::string settings =
        R"({"bindings":[{"role":"Guest","guild_id":100,"role_id":201}],)"
        R"("channels":[{"guild_id":100,"channel_id":301,"events":[["playtest_open","alert"]]}]})";
    EXPECT_EQ(call("POST", "/api/admin/discord", "admin-token", settings).status, 204u);
    Json event = read_until(admin, "discord");
    EXPECT_EQ(event["info"]["settings"], Json::parse(settings));
    EXPECT_EQ(event["info"]["super_admin_id"], 3);
    EXPECT_EQ(event["info"]["guilds"], Json::parse(R"([{"id":100,"name":"Brenmoor Test Guild"}])"));

    EXPECT_EQ(call("POST", "/api/admin/discord/refresh-roles", "admin-token").status, 204u);
    EXPECT_EQ(read_until(admin, "access")["role"], "Administrator");
}

TEST_P(ServerTest, LaunchesAreRecorded) {
    EXPECT_EQ(call("POST", "/api/playtests/alpha/started", "guest-token").status, 204u);
    EXPECT_EQ(call("POST", "/api/playtests/nope/started", "guest-token").status, 404u);
    const Json saved = Json::parse(harness::read_file(s_.dir.path / "data" / "state.json"));
    ASSERT_EQ(saved["launches"].size(), 1u);
    EXPECT_EQ(saved["launches"][0]["slug"], "alpha");
    EXPECT_EQ(saved["launches"][0]["discord_id"], 1);
}

TEST_P(ServerTest, FaultsShapeFileReplies) {
    struct Case {
        Json fault;
        unsigned status;
        std::string body;  // what arrives, or "" when the transfer must fail
    };
    const std::vector<Case> cases = {
        {Json{{"status", 503}, {"body", "try later"}}, 503, "try later"},
        {Json{{"corrupt_offset", 0}}, 200, "\x9c" "ommon data\n"},
        {Json{{"stall_after", 3}, {"stall_ms", 50}}, 200, "common data\n"},
        {Json{{"truncate_after", 5}}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        Json command = c.fault;
        command["cmd"] = "file_fault";
        command["path"] = "data/common.txt";
        ASSERT_EQ(harness::fault(s_.server, command)->value("ok", false), true);
        auto r = testclient::request(s_.endpoint, "GET", "/api/playtests/alpha/files/data/common.txt",
                                     client_headers("guest-token"));
        if (c.status == 0) {
            EXPECT_FALSE(r.ok());  // the connection ended before the declared length
        } else {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r->status, c.status);
            EXPECT_EQ(r->body, c.body);
        }
        ASSERT_EQ(harness::fault(s_.server, Json{{"cmd", "clear_faults"}})->value("ok", false), true);
    }
    EXPECT_EQ(call("GET", "/api/playtests/alpha/files/data/common.txt", "guest-token").body, "common data\n");
}

TEST_P(ServerTest, FaultsShapeRepliesHandshakesAndSockets) {
    ASSERT_TRUE(harness::fault(s_.server, Json{{"cmd", "reply"}, {"path", "/api/login/start"},
                                               {"status", 301},
                                               {"headers", {{"Location", "http://elsewhere/"}}},
                                               {"body", "moved"}})
                    .ok());
    HttpResponse r = call("POST", "/api/login/start", "");
    EXPECT_EQ(r.status, 301u);
    EXPECT_EQ(r.headers.at("location"), "http://elsewhere/");
    EXPECT_EQ(r.body, "moved");

    ASSERT_TRUE(harness::fault(s_.server, Json{{"cmd", "next_handshake"}, {"status", 403}, {"body", "banned"}}).ok());
    auto refused = testclient::ws_connect(s_.endpoint, "/api/ws", client_headers("guest-token"));
    ASSERT_TRUE(refused.ok());
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(*refused));
    EXPECT_EQ(std::get<HttpResponse>(*refused).status, 403u);
    EXPECT_EQ(std::get<HttpResponse>(*refused).body, "banned");

    WsHandle ws = open_ws("guest-token");  // one-shot: this one is accepted
    read_until(ws, "playtests");
    auto sent = harness::fault(s_.server, Json{{"cmd", "send_frame"}, {"text", "not json"}});
    EXPECT_EQ((*sent)["sockets"], 1);
    auto message = testclient::ws_read(ws);
    ASSERT_TRUE(message.ok());
    EXPECT_EQ(message->text, "not json");
    auto closed = harness::fault(s_.server, Json{{"cmd", "close_sockets"}, {"reason", "maintenance"}});
    EXPECT_EQ((*closed)["sockets"], 1);
    EXPECT_EQ(read_event(ws), (Json{{"closed", "maintenance"}}));

    EXPECT_EQ(harness::fault(s_.server, Json{{"cmd", "bogus"}})->value("error", ""),
              "unknown command \"bogus\"");
}

TEST_P(ServerTest, RequestLogShowsWhatClientsSent) {
    ASSERT_TRUE(harness::request_log(s_.server, true).ok());
    call("GET", "/api/playtests/alpha/manifest?x=1", "guest-token");
    call("POST", "/api/admin/discord", "admin-token", R"({"bindings":[],"channels":[]})");
    auto log = harness::request_log(s_.server, true);
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(log->size(), 2u);
    EXPECT_EQ((*log)[0]["method"], "GET");
    EXPECT_EQ((*log)[0]["target"], "/api/playtests/alpha/manifest?x=1");
    EXPECT_EQ((*log)[0]["headers"]["authorization"], "Bearer guest-token");
    EXPECT_EQ((*log)[0]["headers"]["x-client-version"], "20990101-000000-test");
    EXPECT_EQ((*log)[1]["body"], R"({"bindings":[],"channels":[]})");
    EXPECT_EQ((*log)[1]["headers"]["content-type"], "application/json");
    EXPECT_EQ(harness::request_log(s_.server)->size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Transport, ServerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                             return param_info.param ? "Tls" : "Plain";
                         });

class VersionTest : public ::testing::TestWithParam<bool> {};

TEST_P(VersionTest, OutdatedClientsGet426AndTheDownloadStaysOpen) {
    Started s = start(GetParam(), test_state(), "20260301-120000-abc", "brenmoor client v2\n");
    struct Case {
        std::optional<std::string> version;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 426},
        {"20260301-115959-zzz", 426},
        {"20260301-120000-000", 200},  // only date and time count
        {"20260302-000000-abc", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.value_or("none"));
        testclient::HeaderList headers{{"Authorization", "Bearer guest-token"}};
        if (c.version) headers.emplace_back("X-Client-Version", *c.version);
        auto r = testclient::request(s.endpoint, "GET", "/api/admin/releases", headers);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->status, c.status == 200 ? 403u : 426u);  // a Guest passes the check, then is refused
        auto ws = testclient::ws_connect(s.endpoint, "/api/ws", headers);
        ASSERT_TRUE(ws.ok());
        EXPECT_EQ(std::holds_alternative<WsHandle>(*ws), c.status == 200);
        if (c.status == 426) {
            const HttpResponse& refused = std::get<HttpResponse>(*ws);
            EXPECT_EQ(refused.status, 426u);
            auto body = decode_text<UpdateRequired>(refused.body);
            ASSERT_TRUE(body.ok()) << refused.body;
            EXPECT_EQ(body->server_version, "20260301-120000-abc");
            EXPECT_EQ(body->download, s.server.url + "/download/brenmoor.exe");
            auto start_login = testclient::request(s.endpoint, "POST", "/api/login/start", headers);
            EXPECT_EQ(start_login->status, 426u);
            EXPECT_EQ(start_login->headers.at("content-type"), "application/json");
        }
    }
    for (const std::string path : {"/download/brenmoor.exe", "/download/brenmoor"}) {
        auto r = testclient::request(s.endpoint, "GET", path);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->status, 200u);
        EXPECT_EQ(r->body, "brenmoor client v2\n");
        EXPECT_EQ(r->headers.at("x-blake3"),
                  "8560c8cc7e880fefef933b242c2b47289a45167ea57950329d881e451cf1c1ec");
    }
}

TEST_P(VersionTest, TheUpdateBodyNamesTheServersVersion) {
    struct Case {
        std::vector<std::string> extra_args;
        std::string server_version;
    };
    const std::vector<Case> cases = {
        {{}, "20260301-120000-abc"},  // the minimum client version
        {{"--server-version", "20260415-093000-def"}, "20260415-093000-def"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server_version);
        Started s = start(GetParam(), test_state(), "20260301-120000-abc", {}, c.extra_args);
        const auto headers = client_headers("guest-token", "20260101-000000-old");
        auto login = testclient::request(s.endpoint, "POST", "/api/login/start", headers);
        ASSERT_TRUE(login.ok());
        EXPECT_EQ(login->status, 426u);
        auto ws = testclient::ws_connect(s.endpoint, "/api/ws", headers);
        ASSERT_TRUE(ws.ok());
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(*ws));
        for (const std::string& body : {login->body, std::get<HttpResponse>(*ws).body}) {
            auto update = decode_text<UpdateRequired>(body);
            ASSERT_TRUE(update.ok()) << body;
            EXPECT_EQ(update->server_version, c.server_version);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, VersionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                             return param_info.param ? "Tls" : "Plain";
                         });

TEST(ClientDownload, TheWindowsClientIsServedApartFromTheLinuxOne) {
    TempDir dir = harness::make_temp_dir("devserver-download");
    ASSERT_TRUE(harness::write_state(dir.path, harness::minimal_state()).ok());
    ASSERT_TRUE(harness::write_file(dir.path, "brenmoor", "brenmoor client v2\n").ok());
    ASSERT_TRUE(harness::write_file(dir.path, "brenmoor.exe", "MZ windows client").ok());
    harness::DevServerOptions options;
    options.data_dir = dir.path;
    options.client_download = dir.path / "brenmoor";
    options.extra_args = {"--windows-client-download", (dir.path / "brenmoor.exe").string()};
    auto server = harness::start_devserver(options);
    ASSERT_TRUE(server.ok()) << server.error().text();
    const Endpoint endpoint{server->port, ""};

    auto linux_client = testclient::request(endpoint, "GET", "/download/brenmoor");
    ASSERT_TRUE(linux_client.ok());
    EXPECT_EQ(linux_client->body, "brenmoor client v2\n");
    EXPECT_EQ(linux_client->headers.at("x-blake3"),
              "8560c8cc7e880fefef933b242c2b47289a45167ea57950329d881e451cf1c1ec");
    auto windows_client = testclient::request(endpoint, "GET", "/download/brenmoor.exe");
    ASSERT_TRUE(windows_client.ok());
    EXPECT_EQ(windows_client->body, "MZ windows client");
    EXPECT_EQ(windows_client->headers.at("x-blake3"),
              "ca79b97b4342c0dfce81c73c4926813f31342e8be60b6d25c6ce7fdb96ede429");
}

// Splits a raw HTTP answer into its head (lower-case) and its body.
std::pair<std::string, std::string> head_and_body(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return {answer, ""};
    return {ascii_lower(std::string_view(answer).substr(0, end)), answer.substr(end + 4)};
}

TEST(ClientDownload, AChunkedDownloadArrivesWholeWithoutALength) {
    // Several pieces of the server's 256 KiB, the last one short.
    std::string client(600 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < client.size(); ++i) client[i] = static_cast<char>(i * 7 + i / 251);
    Started s = start(false, harness::minimal_state(), {}, client);
    auto armed = harness::fault(s.server, Json{{"cmd", "file_fault"}, {"path", "/download/brenmoor"}, {"chunked", true}});
    ASSERT_TRUE(armed.ok());
    ASSERT_EQ(armed->value("ok", false), true) << armed->dump();

    auto r = testclient::request(s.endpoint, "GET", "/download/brenmoor");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status, 200u);
    EXPECT_FALSE(r->headers.contains("content-length"));
    EXPECT_EQ(r->headers["transfer-encoding"], "chunked");
    EXPECT_EQ(r->headers["x-blake3"], hash_bytes(client));
    EXPECT_TRUE(r->body == client) << "got " << r->body.size() << " bytes";

    // HTTP/1.0 has no chunks: the body ends with the connection.
    auto socket = testclient::raw_connect(s.server.port);
    ASSERT_TRUE(socket.ok());
    ASSERT_TRUE(testclient::raw_send(*socket, "GET /download/brenmoor HTTP/1.0\r\n\r\n").ok());
    auto answer = testclient::raw_read_all(*socket, std::chrono::seconds(20));
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    const auto [head, body] = head_and_body(*answer);
    EXPECT_THAT(head, StartsWith("http/1.0 200 ok"));
    EXPECT_THAT(head, Not(HasSubstr("content-length")));
    EXPECT_THAT(head, Not(HasSubstr("transfer-encoding")));
    EXPECT_TRUE(body == client) << "got " << body.size() << " bytes";
}

TEST(ClientDownload, AFileReplacedWhileRunningIsAnnouncedWithItsOwnHash) {
    Started s = start(false, harness::minimal_state(), {}, "brenmoor client v2\n");
    const std::filesystem::path file = s.dir.path / "client.bin";
    struct Case {
        std::string what;
        std::string bytes;
        bool later_time;  // set the time stamp ahead, as a copy that keeps its source's does
    };
    const std::vector<Case> cases = {
        {"the same file", "brenmoor client v2\n", false},
        {"a new build of another size", "brenmoor client v3, the bigger one\n", false},
        {"a new build of the same size", "brenmoor client v4, the bigger one\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = std::filesystem::last_write_time(file);
        ASSERT_TRUE(harness::write_file(s.dir.path, "client.bin", c.bytes).ok());
        if (c.later_time) std::filesystem::last_write_time(file, before + std::chrono::seconds(2));
        for (const std::string path : {"/download/brenmoor", "/download/brenmoor.exe"}) {
            auto r = testclient::request(s.endpoint, "GET", path);
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(r->body, c.bytes);
            EXPECT_EQ(r->headers["x-blake3"], hash_bytes(c.bytes));
        }
    }
}

TEST(ServerLifecycle, StopsCleanlyOnSigtermAndRejectsABadStateFile) {
    TempDir dir = harness::make_temp_dir("devserver-life");
    ASSERT_TRUE(harness::write_state(dir.path, harness::minimal_state()).ok());
    harness::DevServerOptions options;
    options.data_dir = dir.path;
    auto server = harness::start_devserver(options);
    ASSERT_TRUE(server.ok());
    auto status = harness::stop_devserver(*server);
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    ASSERT_TRUE(harness::write_file(dir.path, "state.json", R"({"users":[{"username":"x"}]})").ok());
    auto broken = harness::start_devserver(options);
    ASSERT_FALSE(broken.ok());
    EXPECT_THAT(broken.error().text(), HasSubstr("closed its output"));
}

TEST(ServerLifecycle, ARestartKeepsTimeStampsUnlessTheBuildChanged) {
    TempDir dir = harness::make_temp_dir("devserver-restart");
    write_data(dir.path, test_state());
    harness::DevServerOptions options;
    options.data_dir = dir.path;
    // Runs the server until its start-up builds are done; the time stamps it saved.
    auto run = [&](const std::string& alpha_build) {
        std::map<std::string, std::uint64_t> stamps;
        auto server = harness::start_devserver(options);
        EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error().text());
        if (!server.ok()) return stamps;
        EXPECT_EQ(wait_builds(*server)["builds"], (Json{{"alpha", alpha_build}, {"secret", "ready"}}));
        EXPECT_TRUE(harness::stop_devserver(*server).ok());
        const Json saved = Json::parse(harness::read_file(dir.path / "state.json"));
        for (const auto& p : saved["playtests"]) stamps[p["slug"]] = p["timestamp"].get<std::uint64_t>();
        return stamps;
    };
    auto before = run("ready");
    ASSERT_EQ(before.size(), 2u);
    EXPECT_GT(before.at("alpha"), 1700000000u);  // no earlier build to compare with

    // Only alpha has the developers' source; secret never changes.
    const auto devtools = dir.path / "alpha" / "devtools";
    struct Step {
        std::string what;
        std::function<void()> change;
        std::string alpha_build;
        bool alpha_bumped;
    };
    const std::vector<Step> steps = {
        {"nothing changed", [] {}, "ready", false},
        {"a developer file changed",
         [&] { EXPECT_TRUE(harness::write_file(devtools, "tools/dev.txt", "developer tools v2\n").ok()); },
         "ready", true},
        {"the developers' source is gone",
         [&] { std::filesystem::rename(devtools, dir.path / "devtools-away"); }, "failed", true},
        // The files are those of the last good build, but the failed one came in between.
        {"the developers' source is back",
         [&] { std::filesystem::rename(dir.path / "devtools-away", devtools); }, "ready", true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const auto after = run(step.alpha_build);
        ASSERT_EQ(after.size(), 2u);
        if (step.alpha_bumped) {
            EXPECT_GT(after.at("alpha"), before.at("alpha"));
        } else {
            EXPECT_EQ(after.at("alpha"), before.at("alpha"));
        }
        EXPECT_EQ(after.at("secret"), before.at("secret"));
        before = after;
    }
}

// Starts the server with its standard error going to `log`.
Result<DevServer> start_with_stderr(const harness::DevServerOptions& options, const std::filesystem::path& log) {
    const int saved = ::dup(2);
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved < 0 || fd < 0) return make_error("cannot redirect standard error to " + log.string());
    ::dup2(fd, 2);
    ::close(fd);
    auto server = harness::start_devserver(options);
    ::dup2(saved, 2);
    ::close(saved);
    return server;
}

TEST(ServerLifecycle, WarnsWhenListeningBeyondLoopback) {
    TempDir dir = harness::make_temp_dir("devserver-listen");
    ASSERT_TRUE(harness::write_state(dir.path, harness::minimal_state()).ok());
    struct Case {
        std::string listen;
        bool warned;
    };
    const std::vector<Case> cases = {{"0.0.0.0:0", true}, {"127.0.0.1:0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listen);
        harness::DevServerOptions options;
        options.data_dir = dir.path;
        options.extra_args = {"--listen", c.listen};
        const auto log = dir.path / "stderr.log";
        auto server = start_with_stderr(options, log);
        ASSERT_TRUE(server.ok()) << server.error().text();
        ASSERT_TRUE(harness::stop_devserver(*server).ok());
        const std::string warning =
            "warning: listening on 0.0.0.0, which other machines may reach: the login page lets anyone in as any user";
        EXPECT_EQ(harness::read_file(log).find(warning) != std::string::npos, c.warned) << harness::read_file(log);
    }
}

TEST(ListenAddress, OnlyLoopbackCountsAsLocal) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"localhost", true}, {"127.0.0.1", true},    {"127.5.5.5", true},    {"::1", true},
        {"0.0.0.0", false},  {"192.168.1.2", false}, {"example.org", false},
        {"::ffff:127.0.0.1", true}, {"::ffff:10.0.0.1", false}, {"::", false},
    };
    for (const auto& [host, loopback] : cases) EXPECT_EQ(devserver::is_loopback_host(host), loopback) << host;
}

TEST(ServerOptions, TheServerVersionDefaultsToTheMinimumClientVersion) {
    auto given = devserver::parse_options({"--data", "d", "--min-client-version", "v1", "--server-version", "v2"});
    ASSERT_TRUE(given.ok()) << given.error().text();
    EXPECT_EQ(given->server_version, "v2");
    auto defaulted = devserver::parse_options({"--data", "d", "--min-client-version", "v1"});
    ASSERT_TRUE(defaulted.ok());
    EXPECT_EQ(defaulted->server_version, "v1");
    EXPECT_THAT(devserver::USAGE, HasSubstr("[--server-version V]"));
}

}  // namespace
}  // namespace brenmoor
