// The real server binary over real sockets, plain and TLS: roles, refusals, the live socket,
// administration, login, builds and the fault mode.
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
#include "server_fixture.hpp"
#include "test_client.hpp"

namespace brenmoor {
namespace {

using namespace server_fixture;
using harness::DevServer;
using harness::ScratchDir;
using testclient::client_headers;
using testclient::Endpoint;
using testclient::HttpResponse;
using testclient::WsHandle;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Fixture for all tests below, run once per transport: the parameter is false for plain sockets
// and true for TLS. GoogleTest builds a new fixture object for each test, so each one starts its
// own server from test_state() and may ban users, change files or arm faults without affecting the
// next.
class ServerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        s_ = start(GetParam(), test_state());
        // A fatal check, because without a port no request in the test body could connect.
        ASSERT_GT(s_.server.port, 0);
        // Tests read manifests straight away, so SetUp first waits for the builds. The comparison
        // is exact: a third playtest in the seeded state would fail here, in every test.
        EXPECT_EQ(wait_builds(s_.server)["builds"], (Json{{"alpha", "ready"}, {"secret", "ready"}}));
    }

    // Sends one request and returns whatever status came back; a refusal such as 403 is a normal
    // result. Only a transport error fails the test, and then a default HttpResponse is returned,
    // because ASSERT macros cannot be used in a function that returns a value. An empty token
    // stands for a client with no session, which the server answers with "missing session token".
    HttpResponse call(const std::string& method, const std::string& target, const std::string& token,
                      const std::string& body = {}) {
        auto headers = client_headers(token);
        // A request without a body carries no Content-Type, so the bodiless POSTs below reach the
        // server without one.
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        auto r = testclient::request(s_.endpoint, method, target, headers, body);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? *r : HttpResponse{};
    }

    // Opens the live socket and expects it to be accepted; tests that expect a refusal call
    // ws_connect themselves. The query is appended as it is, so it must bring its own "?", as in
    // "?login=...". On failure the test is marked failed and a default WsHandle is returned.
    WsHandle open_ws(const std::string& token, const std::string& query = {}) {
        auto r = testclient::ws_connect(s_.endpoint, "/api/ws" + query, client_headers(token));
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        if (!r.ok()) return {};
        // A completed exchange has two outcomes: an open socket, or the HTTP reply with which the
        // server refused the upgrade.
        auto* ws = std::get_if<WsHandle>(&*r);
        // GoogleTest evaluates the streamed text only when the check fails, so std::get is reached
        // only when the variant does hold an HttpResponse.
        EXPECT_NE(ws, nullptr) << "handshake refused: " << std::get<HttpResponse>(*r).status;
        return ws ? std::move(*ws) : WsHandle{};
    }

    // Holds the running server, the endpoint clients connect to and the scratch directory. Tests
    // reach into dir.path / "data" to read the saved state.json or to change source files.
    Started s_;
};

// Reads one message as JSON. A close frame is turned into {"closed": reason}, so tests can compare
// the end of a connection with the same equality check as any event. A failed read gives
// {"closed": "read failed"} and also fails the test.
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
        // A close ends the search at once and is handed back, so the caller's own check shows the
        // close reason instead of further failed reads.
        if (event.contains("closed")) return event;
        // Events passed over on the way are lost. Tests use this to drain the opening events, so
        // that what they read next was caused by their own action.
        if (event.value("type", "") == type) return event;
    }
    ADD_FAILURE() << "no " << type << " event";
    return Json();
}

// Keeps the manifest's order, so comparing the result with a list checks the order of the files as
// well as their presence.
std::vector<std::string> paths(const RoleManifest& manifest) {
    std::vector<std::string> out;
    for (const auto& f : manifest.files) out.push_back(f.path);
    return out;
}

// Developers and administrators see the same four files but get different command lines, so the
// two rows are not interchangeable. A guest's list lacks tools/dev.txt.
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
        // Parsing hides differences in spacing and key order. Encoding the decoded value again and
        // comparing the text brings them to light.
        EXPECT_EQ(r.body, encode_text(*manifest)) << "the reply is written as the encoder writes it";
        EXPECT_EQ(manifest->name, "Alpha");
        EXPECT_GT(manifest->timestamp, 1700000000u);  // the build bumped it
        EXPECT_EQ(manifest->manifest.command_line, c.command_line);
        EXPECT_EQ(paths(manifest->manifest), c.files);
        // data/common.txt sorts first for every role, so one expected entry serves all three
        // cases. Its size is 12: eleven characters of "common data" and the newline.
        EXPECT_EQ(manifest->manifest.files[0],
                  (FileEntry{"data/common.txt",
                             "b9ee6bee39e0325d10630312b05a575f3e3f2a476b2a6c6448f3e933d5a394e9", 12}));
    }
}

// 401 means the session is absent or unknown, 403 that the user is known but not allowed, and 404
// that the playtest, route or file does not exist for them. The bodies are compared exactly, so a
// changed wording fails here too.
TEST_P(ServerTest, RefusalsCarryStatusAndText) {
    struct Case {
        std::string token;
        std::string target;
        unsigned status;
        std::string body;
    };
    // "%2e%2e" decodes to "..", so both traversal rows ask for state.json outside the served files
    // and get the same plain 404. tools/dev.txt exists for developers, yet a guest gets the same
    // text as for a path that does not exist. "%zz" is no valid escape and is refused as malformed
    // before any lookup, hence 400.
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
    // "%2F" and "%2E" stand for the slash and the dot, so the path must be decoded before it is
    // looked up in the manifest.
    EXPECT_EQ(r.body, "common data\n");
    r = call("GET", "/api/playtests/alpha/files/tools/dev.txt", "dev-token");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "developer tools\n");
    r = call("GET", "/api/playtests/alpha/files/init.txt", "guest-token");
    EXPECT_EQ(r.body, "x");
}

// Byte ranges count from zero and include both ends, so the 12-byte file has offsets 0 to 11.
TEST_P(ServerTest, ARangeOfAFileIsAnsweredWithItsBytes) {
    const std::string target = "/api/playtests/alpha/files/data/common.txt";  // "common data\n"
    // A separate request helper, because call() has no way to add the Range header.
    const auto with_range = [&](const std::string& range) {
        auto headers = client_headers("guest-token");
        headers.emplace_back("Range", range);
        auto r = testclient::request(s_.endpoint, "GET", target, headers, "");
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? *r : HttpResponse{};
    };
    struct Case {
        const char* range;
        unsigned status;
        const char* body;
        const char* content_range;  // "" when none
    };
    const Case cases[] = {
        {"bytes=7-", 206, "data\n", "bytes 7-11/12"},
        {"bytes=0-5", 206, "common", "bytes 0-5/12"},
        {"bytes=11-99", 206, "\n", "bytes 11-11/12"},
        {"bytes=-3", 206, "ta\n", "bytes 9-11/12"},
        {"bytes=0-1,4-5", 206,
         "\r\n--brenmoor-byteranges\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-1/12\r\n\r\nco"
         "\r\n--brenmoor-byteranges\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 4-5/12\r\n\r\non"
         "\r\n--brenmoor-byteranges--\r\n",
         ""},
        {"bytes=12-", 416, "range not satisfiable", "bytes */12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        const HttpResponse r = with_range(c.range);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        // The multipart reply has no Content-Range of its own, since each part states its range
        // inside the body. A missing header is compared as "".
        const auto range = r.headers.find("content-range");
        EXPECT_EQ(range == r.headers.end() ? "" : range->second, c.content_range);
    }
    // An ordinary download must announce range support, so that a client knows it can resume.
    EXPECT_EQ(call("GET", target, "guest-token").headers.at("accept-ranges"), "bytes");
}

// The role is checked before the route: "/api/admin/unknown" gives a guest 403 and not 404, so the
// reply does not tell which administration routes exist.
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
    // With no token the answer is 401, so the session is checked before the role.
    EXPECT_EQ(call("POST", "/api/admin/users/3/ban", "").status, 401u);
}

TEST_P(ServerTest, AdministratorReadsGuildsAndReleases) {
    HttpResponse r = call("GET", "/api/admin/discord/guilds/100/channels", "admin-token");
    EXPECT_EQ(r.status, 200u);
    // The bodies are compared as text, which also fixes the key order and the absence of spaces.
    EXPECT_EQ(r.body, R"([{"id":301,"name":"general"},{"id":302,"name":"news"}])");
    r = call("GET", "/api/admin/discord/guilds/100/roles", "admin-token");
    EXPECT_EQ(r.body, R"([{"id":201,"name":"Tester"},{"id":202,"name":"Dev"}])");
    // An unknown guild is a 404 and not an empty list.
    EXPECT_EQ(call("GET", "/api/admin/discord/guilds/999/roles", "admin-token").status, 404u);
    r = call("GET", "/api/admin/releases", "admin-token");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "[]");
    // The release list was just seen to be empty, so release 5 cannot exist.
    EXPECT_EQ(call("GET", "/api/admin/releases/5/assets", "admin-token").status, 404u);
}

// The opening events come in a fixed order that other tests rely on when draining: "playtests" is
// the last one for a guest, "discord" the last one for an administrator.
TEST_P(ServerTest, LiveSocketStartsWithTheUsersView) {
    // This handle stays open for the whole test; the administrator's "users" event further down
    // must show the guest as online because of it.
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
    // Exactly seven opening events are read. Asking for more would wait for an event that nothing
    // has triggered.
    for (int i = 0; i < 7; ++i) {
        Json event = read_event(admin);
        types.push_back(event.value("type", "?"));
        // Each event must also decode into the shared ServerEvent type, so a field that is renamed
        // or mistyped in the server's output is caught here.
        EXPECT_TRUE(decode<ServerEvent>(event).ok()) << event.dump();
        if (types.back() == "users") {
            const auto users = decode<UsersEvent>(event);
            ASSERT_TRUE(users.ok());
            // The list positions follow the seeded users: 0 is the guest, 2 the super
            // administrator, and 3 someone with no open socket.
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

    // A user without a role is refused manifests over HTTP with 403, but the socket is accepted.
    // The access event then has a null role and the explanation in "denied", and the playtest list
    // is empty.
    WsHandle nobody = open_ws("norole-token");
    read_event(nobody);
    EXPECT_EQ(read_event(nobody),
              (Json{{"type", "access"}, {"role", nullptr},
                    {"denied", "You have no playtest role yet. Ask an administrator for access."}}));
    EXPECT_EQ(read_event(nobody), (Json{{"type", "playtests"}, {"list", Json::array()}}));
}

// A refused handshake is still a completed HTTP exchange, so ws_connect succeeds and yields an
// HttpResponse. The texts match those of ordinary requests. A user without a role is not in the
// table because that handshake is accepted.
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
        // Fatal, because the next lines dereference the pointer.
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->status, c.status);
        EXPECT_EQ(refused->body, c.body);
    }
}

// Both actions must reach a socket that is already open as well as later requests made with the
// same token.
TEST_P(ServerTest, RevokeAndBanLogTheUserOut) {
    struct Case {
        std::string token;
        std::string action;
        std::string reason;
        unsigned status_after;
        std::uint64_t user;
    };
    // After a ban the old token gives 401 and not 403, because the ban also ends the user's
    // sessions and the token is no longer known. The 403 "banned" reply seen elsewhere comes from
    // a session that was seeded for a banned user.
    const std::vector<Case> cases = {
        {"guest-token", "revoke", "session revoked", 401, 1},
        {"dev-token", "ban", "banned", 401, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        WsHandle ws = open_ws(c.token);
        // Drains the opening events; otherwise the next read would return one of them instead of
        // "logged_out".
        EXPECT_EQ(read_until(ws, "playtests").value("type", ""), "playtests");
        const HttpResponse r =
            call("POST", "/api/admin/users/" + std::to_string(c.user) + "/" + c.action, "admin-token");
        EXPECT_EQ(r.status, 204u);
        // The event has to come before the close frame, and both carry the same reason.
        EXPECT_EQ(read_event(ws), (Json{{"type", "logged_out"}, {"reason", c.reason}}));
        EXPECT_EQ(read_event(ws), (Json{{"closed", c.reason}}));
        const HttpResponse after = call("GET", "/api/playtests/alpha/manifest", c.token);
        EXPECT_EQ(after.status, c.status_after);
        EXPECT_EQ(after.body, "unknown or revoked session");
    }
    // User 2 was banned by the last row above, so this undoes a real ban; user 77 does not exist.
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
    // User 3 is the super administrator and user 7 the owner of admin2-token. Nobody may ban user
    // 3, not even that user. The row that revokes 7 ends admin2's session, so it must follow all
    // other admin2 rows, and the remaining rows act as the super administrator.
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
    // The refused ban and revoke attempts must not have touched the super administrator's session.
    EXPECT_EQ(call("GET", "/api/playtests/alpha/manifest", "admin-token").status, 200u);
    // Lifting the ban does not bring back sessions: user 7 is unbanned by now, but the old token
    // stays unknown.
    EXPECT_EQ(call("GET", "/api/playtests/alpha/manifest", "admin2-token").status, 401u);
    // The file is read right after the last reply without waiting, so the server must have saved
    // the change before it answered. Positions 2 and 6 are users 3 and 7.
    const Json saved = Json::parse(harness::read_file(s_.dir.path / "data" / "state.json"));
    EXPECT_EQ(saved["users"][2]["banned"], false);
    EXPECT_EQ(saved["users"][6]["banned"], false);
}

TEST_P(ServerTest, UnreadableLiveMessagesAreIgnored) {
    WsHandle guest = open_ws("guest-token");
    read_until(guest, "playtests");
    // Each text fails in a different way: a number as type, a null type, an array instead of an
    // object, no JSON at all, and an object without a type.
    for (const std::string text : {R"({"type":5})", R"({"type":null})", "[1,2]", "not json", "{}"}) {
        ASSERT_TRUE(testclient::ws_send(guest, text).ok());
    }
    // A valid refresh serves as a marker. Messages on one socket arrive in order, so if the very
    // next event is the access reply, none of the five bad messages caused an answer or closed the
    // connection.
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
    // Counts the sockets the command closed; the guest's is the only one open in this test.
    EXPECT_EQ((*closed)["sockets"], 1);
    // A cut at 123 bytes would split the 62nd two-byte character and leave invalid UTF-8, which a
    // close reason may not contain. The cut therefore falls back to 61 whole characters, 122
    // bytes.
    EXPECT_EQ(read_event(guest), (Json{{"closed", reason.substr(0, 122)}}));
}

TEST_P(ServerTest, ControlCommandsRejectMistypedFlags) {
    WsHandle guest = open_ws("guest-token");  // must survive every refused command
    read_until(guest, "playtests");
    struct Case {
        Json command;
        std::string error;
    };
    // Each row has one field of the wrong type: a string or a number where a flag belongs, or an
    // id given as text or as a negative number. Were such a filter merely ignored, close_sockets
    // could hit the guest's socket, so the command has to be refused as a whole.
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
        // A refused command is still a successful exchange on the control channel; the refusal is
        // in the answer's "ok" and "error" fields.
        ASSERT_TRUE(answer.ok()) << answer.error().text();
        EXPECT_EQ(*answer, (Json{{"ok", false}, {"error", c.error}}));
    }
    EXPECT_EQ(*harness::fault(s_.server, Json{{"cmd", "ping"}}), (Json{{"ok", true}}));
    ASSERT_TRUE(testclient::ws_send(guest, R"({"type":"refresh"})").ok());
    // If a refused send_frame had gone out after all, its "x" would be read here before the access
    // event.
    EXPECT_EQ(read_event(guest)["type"], "access");
}

// Posts the login form and returns the page.
HttpResponse post_form(const Endpoint& endpoint, const std::string& form) {
    // Sent without a session or client headers: the key inside the form is what ties the decision
    // to the waiting login.
    auto r = testclient::request(endpoint, "POST", "/login/authorize",
                                 {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : HttpResponse{};
}

// Follows a login from end to end: start returns a key, a socket opened with that key waits, the
// page is shown and its form posted, and the socket then receives the session token. The rest
// shows that the token works and the key does not work twice.
TEST_P(ServerTest, LoginFlowHandsOutAWorkingToken) {
    const HttpResponse started = call("POST", "/api/login/start", "");
    ASSERT_EQ(started.status, 200u);
    auto login = decode_text<LoginStartResponse>(started.body);
    ASSERT_TRUE(login.ok()) << started.body;
    EXPECT_EQ(login->poll_key.size(), 64u);
    EXPECT_EQ(login->authorize_url, s_.server.url + "/login/authorize?key=" + login->poll_key);

    // The key in the query takes the place of a token. Such a socket gets none of the usual
    // opening events; the first thing read from it below is the login result.
    WsHandle wait = open_ws("", "?login=" + login->poll_key);

    auto page = testclient::request(s_.endpoint, "GET", "/login/authorize?key=" + login->poll_key);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(page->status, 200u);
    EXPECT_EQ(page->headers.at("content-type"), "text/html; charset=utf-8");
    // A seeded user name contains markup, an ampersand and quotes, so the page must escape all of
    // them. The next check makes sure the raw tag is not present as well.
    EXPECT_THAT(page->body, HasSubstr("&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt; (Guest)"));
    EXPECT_THAT(page->body, Not(HasSubstr("<b>Tom")));
    // The page has to carry the key in its form, since the POST that follows identifies the login
    // by it.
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
    // The waiting socket has done its work once the token is delivered, and the server closes it;
    // the client opens a new one with the token.
    EXPECT_EQ(read_event(wait), (Json{{"closed", "login finished"}}));

    // A guest is refused this playtest, so success shows that the new session has the chosen
    // user's role, not just any valid one.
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
    // The two checks above would also pass if no session had been saved at all. Finding the digest
    // field rules that out.
    EXPECT_THAT(saved, HasSubstr("token_sha256"));
}

// The reverse order of the login flow above: the form is posted first and the socket opened
// afterwards, so the server must keep the result until someone asks for it with the key.
TEST_P(ServerTest, LoginDecidedBeforeTheSocketOpensIsStillDelivered) {
    struct Case {
        std::string form_tail;
        Json expected;
    };
    // User 5 is banned, so allowing the login for that account fails just as a denial does, with
    // another message. In both cases the token is null.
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
        // The form reply is 200 even for a failed login; the failure itself is reported on the
        // socket. Every case starts a login of its own, because a key serves a single decision.
        EXPECT_EQ(post_form(s_.endpoint, "key=" + login->poll_key + c.form_tail).status, 200u);
        WsHandle wait = open_ws("", "?login=" + login->poll_key);
        EXPECT_EQ(read_event(wait), c.expected);
    }
}

TEST_P(ServerTest, SavingCreatesUniqueSlugsAndPushesToAdministrators) {
    WsHandle admin = open_ws("admin-token");
    read_until(admin, "discord");
    // A null slug asks for a new playtest. The raw strings need the "j" delimiter because the name
    // ends in a parenthesis followed by a quote, which would end a plain raw string early.
    const std::string body =
        R"j({"slug":null,"settings":{"name":"Alpha Test #2 (EU)","sources":[],"roles":["Guest"],)j"
        R"j("init":"","init_admin":"","command_line":"run.exe","admin_command_line":""}})j";
    HttpResponse r = call("POST", "/api/admin/playtests", "admin-token", body);
    EXPECT_EQ(r.status, 200u);
    // The slug comes from the name: letters in lower case, each run of other characters turned
    // into one hyphen, none left at the end. Saving the same name again must not overwrite the
    // first playtest, so the second gets "-2" appended.
    EXPECT_EQ(r.body, R"({"slug":"alpha-test-2-eu"})");
    r = call("POST", "/api/admin/playtests", "admin-token", body);
    EXPECT_EQ(r.body, R"({"slug":"alpha-test-2-eu-2"})");

    Json list = read_until(admin, "admin_playtests");
    // This is the first push after the drained opening events, so it shows the list after the
    // first save: the two seeded playtests and one new one, although a second has been saved by
    // now.
    ASSERT_EQ(list["list"].size(), 3u);
    EXPECT_EQ(list["list"][2]["slug"], "alpha-test-2-eu");

    r = call("POST", "/api/admin/playtests", "admin-token", R"({"slug":"missing","settings":{}})");
    EXPECT_EQ(r.status, 400u);
    // The incomplete settings are reported, not the unknown slug, so the body is decoded before
    // the playtest is looked up.
    EXPECT_THAT(r.body, StartsWith("invalid request body: "));
    r = call("POST", "/api/admin/playtests/alpha/state", "admin-token", R"({"state":"Open"})");
    EXPECT_EQ(r.status, 400u);
    r = call("POST", "/api/admin/playtests/alpha/state", "admin-token", R"({"state":"pending"})");
    EXPECT_EQ(r.status, 204u);
    EXPECT_EQ(call("POST", "/api/admin/playtests/nope/rebuild", "admin-token").status, 404u);

    // Saving starts a build that finishes on its own time, so the manifest is not read until the
    // builds are done.
    const Json builds = wait_builds(s_.server)["builds"];
    EXPECT_EQ(builds["alpha-test-2-eu-2"], "ready");
    auto manifest = decode_text<ManifestResponse>(call("GET", "/api/playtests/alpha-test-2-eu/manifest", "guest-token").body);
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(manifest->manifest.command_line, "run.exe");
    // With no sources and an empty init text the build still succeeds and the manifest has no
    // entries, not even init.txt.
    EXPECT_TRUE(manifest->manifest.files.empty());
}

// A rebuild that finds a changed file is a new build (a new time stamp); one that finds the
// same files as before is not, so that no tester's game is stopped for it.
TEST_P(ServerTest, RebuildReportsProgressAndBumpsTheTimestampOnlyForChangedFiles) {
    WsHandle admin = open_ws("admin-token");
    Json before = read_until(admin, "admin_playtests");
    const std::uint64_t old_stamp = before["list"][0]["timestamp"].get<std::uint64_t>();
    // Drains the rest of the opening events, whose "progress" entry could otherwise be mistaken
    // for one from the rebuild.
    read_until(admin, "discord");
    // Changes a source file in place. The server does not pick this up until the rebuild is
    // requested on the next line.
    ASSERT_TRUE(harness::write_file(s_.dir.path / "data", "alpha/common/data/common.txt", "common data, changed\n").ok());
    EXPECT_EQ(call("POST", "/api/admin/playtests/alpha/rebuild", "admin-token").status, 204u);

    bool saw_progress = false;
    bool saw_building = false;
    std::optional<Json> ready;
    // At most 100 events are read, so a build that never gets ready fails the test instead of
    // looping on.
    for (int i = 0; i < 100 && !ready; ++i) {
        Json event = read_event(admin);
        ASSERT_FALSE(event.contains("closed"));
        const std::string type = event.value("type", "");
        // A progress event with an empty list means that nothing is building, and does not count.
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
            // "ready" counts only after "building" has been seen. An event that still shows the
            // state before the rebuild would otherwise end the loop with the old time stamp.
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
    // Administrators and testers must see the same time stamp, since it identifies the build.
    EXPECT_EQ(manifest->timestamp, (*ready)["timestamp"].get<std::uint64_t>());

    EXPECT_EQ(call("POST", "/api/admin/playtests/alpha/rebuild", "admin-token").status, 204u);
    // The second rebuild also has to finish first, or the comparison would pass merely because
    // nothing had happened yet.
    EXPECT_EQ(wait_builds(s_.server)["builds"]["alpha"], "ready");
    auto again = decode_text<ManifestResponse>(call("GET", "/api/playtests/alpha/manifest", "guest-token").body);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->timestamp, manifest->timestamp) << "the same files: the same build";
}

TEST_P(ServerTest, DiscordSettingsAreStoredAndEchoed) {
    WsHandle admin = open_ws("admin-token");
    read_until(admin, "discord");
    const std::string settings =
        R"({"bindings":[{"role":"Guest","guild_id":100,"role_id":201}],)"
        R"("channels":[{"guild_id":100,"channel_id":301,"events":[["playtest_open","alert"]]}]})";
    EXPECT_EQ(call("POST", "/api/admin/discord", "admin-token", settings).status, 204u);
    Json event = read_until(admin, "discord");
    // Both sides are compared as parsed JSON, so key order does not matter, but a dropped or added
    // field does.
    EXPECT_EQ(event["info"]["settings"], Json::parse(settings));
    EXPECT_EQ(event["info"]["super_admin_id"], 3);
    EXPECT_EQ(event["info"]["guilds"], Json::parse(R"([{"id":100,"name":"Brenmoor Test Guild"}])"));

    EXPECT_EQ(call("POST", "/api/admin/discord/refresh-roles", "admin-token").status, 204u);
    // The access event of the opening sequence comes before "discord" and was drained above, so
    // this one was sent because of the role refresh.
    EXPECT_EQ(read_until(admin, "access")["role"], "Administrator");
}

TEST_P(ServerTest, LaunchesAreRecordedForARoleThatSeesThePlaytestAndTheLogIsBounded) {
    EXPECT_EQ(call("POST", "/api/playtests/alpha/started", "guest-token").status, 204u);
    EXPECT_EQ(call("POST", "/api/playtests/nope/started", "guest-token").status, 404u);
    EXPECT_EQ(call("POST", "/api/playtests/secret/started", "guest-token").status, 403u);
    EXPECT_EQ(call("POST", "/api/playtests/alpha/started", "norole-token").status, 403u);
    Json saved = Json::parse(harness::read_file(s_.dir.path / "data" / "state.json"));
    // Of the four requests only the first was accepted, and refused ones must leave no entry.
    ASSERT_EQ(saved["launches"].size(), 1u);
    EXPECT_EQ(saved["launches"][0]["slug"], "alpha");
    EXPECT_EQ(saved["launches"][0]["discord_id"], 1);

    // The newest 200 are kept.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(call("POST", "/api/playtests/alpha/started", "dev-token").status, 204u);
    saved = Json::parse(harness::read_file(s_.dir.path / "data" / "state.json"));
    ASSERT_EQ(saved["launches"].size(), 200u);
    // One guest launch and 200 developer launches make 201, one more than is kept. The oldest
    // entry stands first and is the one dropped, so position 0 now holds user 2 instead of user 1.
    EXPECT_EQ(saved["launches"][0]["discord_id"], 2);
}

// Each fault is set for one file, named by its manifest path, and observed through an ordinary
// download.
TEST_P(ServerTest, FaultsShapeFileReplies) {
    struct Case {
        Json fault;
        unsigned status;
        std::string body;  // what arrives, or "" when the transfer must fail
    };
    // The corrupted byte is inverted: "c" is 0x63 and arrives as 0x9c, with the length unchanged.
    // A stall delays the body but delivers all of it. Truncation after 5 of 12 bytes breaks the
    // transfer, which the table marks with status 0.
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
        // Cleared after each case, so that a fault which is still set cannot shape the next
        // download.
        ASSERT_EQ(harness::fault(s_.server, Json{{"cmd", "clear_faults"}})->value("ok", false), true);
    }
    // With the faults cleared the same file arrives intact, so the corruption affected the reply
    // and not the stored file.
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
    // The fault set "Location", but header names are looked up in lower case here, as in every
    // other test.
    EXPECT_EQ(r.headers.at("location"), "http://elsewhere/");
    EXPECT_EQ(r.body, "moved");

    ASSERT_TRUE(harness::fault(s_.server, Json{{"cmd", "next_handshake"}, {"status", 403}, {"body", "banned"}}).ok());
    // The guest's token is valid and would be accepted, so the 403 can only come from the fault.
    auto refused = testclient::ws_connect(s_.endpoint, "/api/ws", client_headers("guest-token"));
    ASSERT_TRUE(refused.ok());
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(*refused));
    EXPECT_EQ(std::get<HttpResponse>(*refused).status, 403u);
    EXPECT_EQ(std::get<HttpResponse>(*refused).body, "banned");

    WsHandle ws = open_ws("guest-token");  // one-shot: this one is accepted
    read_until(ws, "playtests");
    auto sent = harness::fault(s_.server, Json{{"cmd", "send_frame"}, {"text", "not json"}});
    EXPECT_EQ((*sent)["sockets"], 1);
    // Read directly, because read_event would report the text as a failure for not being JSON.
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
    // Passing true empties the log after reading it, which removes whatever was logged during
    // SetUp, so that exactly the two calls below are counted.
    ASSERT_TRUE(harness::request_log(s_.server, true).ok());
    call("GET", "/api/playtests/alpha/manifest?x=1", "guest-token");
    call("POST", "/api/admin/discord", "admin-token", R"({"bindings":[],"channels":[]})");
    auto log = harness::request_log(s_.server, true);
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(log->size(), 2u);
    EXPECT_EQ((*log)[0]["method"], "GET");
    // The target is logged as sent, with its query string.
    EXPECT_EQ((*log)[0]["target"], "/api/playtests/alpha/manifest?x=1");
    EXPECT_EQ((*log)[0]["headers"]["authorization"], "Bearer guest-token");
    EXPECT_EQ((*log)[0]["headers"]["x-client-version"], "20990101-000000-test");
    EXPECT_EQ((*log)[1]["body"], R"({"bindings":[],"channels":[]})");
    EXPECT_EQ((*log)[1]["headers"]["content-type"], "application/json");
    // The previous read emptied the log, and reading the log adds no entry to it.
    EXPECT_EQ(harness::request_log(s_.server)->size(), 0u);
}

// Runs every test above twice and names the runs "Plain" and "Tls" instead of 0 and 1, so a
// failure shows its transport.
INSTANTIATE_TEST_SUITE_P(Transport, ServerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                             return param_info.param ? "Tls" : "Plain";
                         });

}  // namespace
}  // namespace brenmoor
