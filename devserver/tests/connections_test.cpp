// What the server does with connections that misbehave or outstay their welcome: time limits,
// the connection limit, malformed requests, bodies refused before they are read, and stopping
// with clients still connected. The real server binary over real sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "harness.hpp"
#include "lib/json.hpp"
#include "test_client.hpp"

namespace brenmoor {
namespace {

using harness::DevServer;
using harness::ScratchDir;
using testclient::client_headers;
using testclient::Endpoint;
using testclient::RawSocket;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// 8,388,608 bytes, far more than the small receive buffers requested below. A client that stops
// reading therefore leaves the server stuck in the middle of the file.
constexpr std::size_t kBigSize = 8 * 1024 * 1024;
constexpr const char* kVersion = "20990101-000000-test";

// Members are destroyed in reverse order, so the server goes before the scratch folder that holds
// its data and certificates. The braces in start_alpha also rely on this order.
struct Running {
    ScratchDir dir;
    std::optional<harness::TestCerts> certs;
    DevServer server;
    Endpoint endpoint;
};

// A server with one open playtest "alpha" holding game.exe (7 bytes) and, with `big`,
// big.bin (8 MiB).
Running start_alpha(bool tls, std::vector<std::string> extra_args = {}, bool big = false) {
    // Uses EXPECT throughout, since ASSERT cannot be used in a function that returns a value. If
    // the server does not start, the port is never filled in, which is why callers first assert
    // that it is above 0.
    Running r{harness::make_temp_dir("devserver-conn"), std::nullopt, {}, {}};
    if (tls) {
        auto certs = harness::make_test_certs(r.dir.path);
        EXPECT_TRUE(certs.ok()) << (certs.ok() ? "" : certs.error().text());
        if (certs.ok()) r.certs = *certs;
    }
    const auto data = r.dir.path / "data";
    harness::ServerState state = harness::minimal_records();
    state.playtests = {harness::local_playtest_record("alpha", "Alpha", "alpha", "game.exe")};
    state.playtests[0].timestamp = 0;
    EXPECT_TRUE(harness::write_state(data, state).ok());
    EXPECT_TRUE(harness::write_file(data, "alpha/game.exe", "MZ-game").ok());
    if (big) {
        std::string bytes(kBigSize, '\0');
        // A pattern that repeats after 251 bytes: 0, 31, 62 and so on, always modulo 251.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
        EXPECT_TRUE(harness::write_file(data, "alpha/big.bin", bytes).ok());
    }
    harness::DevServerOptions options;
    options.data_dir = data;
    options.tls = r.certs;
    options.extra_args = std::move(extra_args);
    auto server = harness::start_devserver(options);
    EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error().text());
    if (!server.ok()) return r;
    r.server = std::move(*server);
    r.endpoint.port = r.server.port;
    if (r.certs) r.endpoint.ca_file = r.certs->ca_cert.string();
    // Waits for the builds to finish. Without this a test could ask for game.exe before the
    // playtest is ready to serve it.
    auto built = harness::fault(r.server, Json{{"cmd", "wait_builds"}});
    EXPECT_TRUE(built.ok());
    if (built.ok()) {
        EXPECT_EQ((*built)["builds"]["alpha"], "ready");
    }
    return r;
}

// A complete request, ending in the blank line. It does not ask for the connection to be closed,
// so under HTTP/1.1 the connection stays open after the answer.
std::string get_request(const std::string& target, const std::string& token = "guest-token") {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Client-Version: " + kVersion +
           "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

// Whether the server closes the connection within `limit` (whatever it sent before).
bool closed_within(RawSocket& socket, std::chrono::milliseconds limit) {
    // Reading to the end succeeds only if the end of the stream arrives in time; what was read on
    // the way is thrown away.
    return testclient::raw_read_all(socket, limit).ok();
}

// ---- stopping ----

enum class StopBy { Signal, ControlChannelClosing };

// The parameters are whether TLS is used and how the server is told to stop, which makes four
// runs.
class ServerStop : public ::testing::TestWithParam<std::tuple<bool, StopBy>> {};

TEST_P(ServerStop, StopsWithClientsConnectedAndAFileStreaming) {
    const auto [tls, stop_by] = GetParam();
    Running r = start_alpha(tls, {}, true);
    ASSERT_GT(r.server.port, 0);

    auto ws = testclient::ws_connect(r.endpoint, "/api/ws", client_headers("guest-token"));
    ASSERT_TRUE(ws.ok());
    ASSERT_TRUE(std::holds_alternative<testclient::WsHandle>(*ws));
    auto& live = std::get<testclient::WsHandle>(*ws);
    // Reading one message shows that the WebSocket is established and served before the stop.
    ASSERT_TRUE(testclient::ws_read(live).ok());

    // Two connections without a finished request: this one sends nothing at all, the next one
    // sends headers but not the blank line that ends them.
    auto idle = testclient::raw_connect(r.server.port);
    ASSERT_TRUE(idle.ok());
    auto partial = testclient::raw_connect(r.server.port);
    ASSERT_TRUE(partial.ok());
    ASSERT_TRUE(testclient::raw_send(*partial, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n").ok());

    // One download sleeps in a long stall, another has filled the socket of a client that
    // does not read (plain only: the raw client speaks no TLS).
    ASSERT_EQ(harness::fault(r.server, Json{{"cmd", "file_fault"}, {"path", "game.exe"},
                                            {"stall_after", 3}, {"stall_ms", 60000}})
                  ->value("ok", false),
              true);
    // Written by the thread and read only after join, which gives the needed ordering without an
    // atomic.
    bool stalled_ended = false;
    // The request blocks until the stalled download ends, so it needs a thread of its own. The
    // stall lasts 60 seconds; an early end can only come from the stop.
    std::thread stalled([&] {
        auto answer = testclient::request(r.endpoint, "GET", "/api/playtests/alpha/files/game.exe",
                                          client_headers("guest-token"));
        stalled_ended = !answer.ok();  // cut short by the stop
    });
    std::optional<RawSocket> blocked;
    if (!tls) {
        // With a receive buffer of 16 KiB and no reads, the connection fills up long before the 8
        // MiB are sent, and the server is left waiting to write.
        auto socket = testclient::raw_connect(r.server.port, 16 * 1024);
        ASSERT_TRUE(socket.ok());
        ASSERT_TRUE(testclient::raw_send(*socket, get_request("/api/playtests/alpha/files/big.bin")).ok());
        blocked = std::move(*socket);
    }
    // Both downloads have been received before the stop begins.
    const std::size_t downloads = tls ? 1 : 2;
    // Polls the request log for up to 4 seconds (200 times 20 ms). Stopping earlier could hit a
    // server that has not yet seen the downloads, and the test would not cover them.
    for (int i = 0; i < 200; ++i) {
        auto log = harness::request_log(r.server);
        ASSERT_TRUE(log.ok());
        std::size_t files = 0;
        for (const auto& entry : *log) {
            // Adds the comparison as 0 or 1. The WebSocket's target has no "/files/" in it and is
            // not counted.
            files += entry["target"].get<std::string>().find("/files/") != std::string::npos;
        }
        if (files == downloads) break;
        std::this_thread::sleep_for(20ms);
    }

    auto status = stop_by == StopBy::Signal ? harness::stop_devserver(r.server)
                                            : harness::close_control_channel(r.server);
    ASSERT_TRUE(status.ok());
    // True only if the process ended by exiting; one killed by a signal fails here. The exit code
    // on the next line has a meaning only in the first case.
    EXPECT_TRUE(WIFEXITED(*status)) << "the server did not end on its own";
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    stalled.join();
    EXPECT_TRUE(stalled_ended);
    bool live_closed = false;  // after the events still queued
    // Events sent before the stop may still be in the queue, so up to 20 messages are read until
    // one reports the close.
    for (int i = 0; i < 20 && !live_closed; ++i) {
        auto message = testclient::ws_read(live);
        ASSERT_TRUE(message.ok());
        live_closed = message->closed;
    }
    EXPECT_TRUE(live_closed);
    EXPECT_TRUE(closed_within(*idle, 5s));
    EXPECT_TRUE(closed_within(*partial, 5s));
    if (blocked) {
        auto rest = testclient::raw_read_all(*blocked, 10s);
        ASSERT_TRUE(rest.ok());
        // A complete answer would be the headers plus 8 MiB. Fewer bytes than the file alone show
        // that the download was cut off.
        EXPECT_LT(rest->size(), kBigSize);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ServerStop,
    ::testing::Combine(::testing::Values(false, true),
                       ::testing::Values(StopBy::Signal, StopBy::ControlChannelClosing)),
    [](const ::testing::TestParamInfo<std::tuple<bool, StopBy>>& param_info) {
        // Gives names such as PlainSignal or TlsControlChannelClosing. GoogleTest requires them to
        // be unique and free of blanks and punctuation.
        return std::string(std::get<0>(param_info.param) ? "Tls" : "Plain") +
               (std::get<1>(param_info.param) == StopBy::Signal ? "Signal" : "ControlChannelClosing");
    });

// ---- requests the server refuses early ----

// The raw request's head; the body is not sent.
std::string post_head(const std::string& target, const std::string& token, std::size_t length,
                      const std::string& more_headers = {}) {
    // With an empty token the Authorization line is left out altogether. Text in more_headers must
    // end each line with "\r\n", because Content-Length and the closing blank line follow
    // directly.
    std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Client-Version: " +
                       kVersion + "\r\nContent-Type: application/json\r\n";
    if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
    return head + more_headers + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

TEST(ServerLimits, BodiesAreRefusedBeforeTheyAreRead) {
    Running r = start_alpha(false);
    ASSERT_GT(r.server.port, 0);
    // Announced but never sent. A server that waited for the body would give no status line, and
    // the case would fail at line.ok().
    constexpr std::size_t kHugeBody = 63 * 1024 * 1024;
    struct Case {
        std::string request;  // only the head: an answer must come without the body
        std::string status;
    };
    // Who is asking is settled before the size: the same 63 MiB give 401 without a known token,
    // 403 for a banned user or a Guest, and 413 only for the admin. The limit depends on the
    // route, and the login routes, which need no token, answer 413 at once.
    const std::vector<Case> cases = {
        {post_head("/api/admin/discord", "", kHugeBody), "HTTP/1.1 401"},
        {post_head("/api/admin/discord", "nobody-knows-this", kHugeBody), "HTTP/1.1 401"},
        {post_head("/api/admin/discord", "banned-token", kHugeBody), "HTTP/1.1 403"},
        {post_head("/api/admin/discord", "guest-token", kHugeBody), "HTTP/1.1 403"},  // not an admin
        {post_head("/api/admin/discord", "admin-token", kHugeBody), "HTTP/1.1 413"},
        {post_head("/api/admin/playtests", "admin-token", 300 * 1024), "HTTP/1.1 413"},
        {post_head("/api/playtests/alpha/started", "guest-token", 1024 * 1024), "HTTP/1.1 413"},
        {post_head("/login/authorize", "", 1024 * 1024), "HTTP/1.1 413"},
        {post_head("/api/login/start", "", 1024 * 1024), "HTTP/1.1 413"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto line = testclient::raw_status_line(r.server.port, c.request);
        ASSERT_TRUE(line.ok()) << line.error().text();
        EXPECT_THAT(*line, StartsWith(c.status));
    }

    // A chunked body is cut off at the route's limit.
    std::string chunked = "POST /api/admin/discord HTTP/1.1\r\nHost: a\r\nX-Client-Version: " +
                          std::string(kVersion) +
                          "\r\nAuthorization: Bearer admin-token\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunk size is hexadecimal: 10000 is 65,536 bytes, so five chunks make 320 KiB. No
    // closing chunk of size 0 follows; the answer has to come while the body is still open.
    for (int i = 0; i < 5; ++i) chunked += "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    EXPECT_THAT(*testclient::raw_status_line(r.server.port, chunked), StartsWith("HTTP/1.1 413"));

    // Within the limit the body is read, also when the client waits for "100 Continue".
    const std::string settings = R"({"bindings":[],"channels":[]})" + std::string(200 * 1024, ' ');
    // The JSON is padded with blanks, which are allowed after the value, to a little over 200 KiB.
    // Together with the 320 KiB refused above this brackets the route's limit.
    auto saved = testclient::request(r.endpoint, "POST", "/api/admin/discord",
                                     client_headers("admin-token"), settings);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->status, 204u) << saved->body;
    auto socket = testclient::raw_connect(r.server.port);
    ASSERT_TRUE(socket.ok());
    // Sends the head only. The body must wait until the server has answered with the interim
    // status 100.
    ASSERT_TRUE(testclient::raw_send(*socket, post_head("/api/admin/discord", "admin-token", settings.size(),
                                                        "Expect: 100-continue\r\n"))
                    .ok());
    auto go_on = testclient::raw_read(*socket, 4096, 10s);
    ASSERT_TRUE(go_on.ok());
    EXPECT_THAT(*go_on, StartsWith("HTTP/1.1 100 Continue\r\n\r\n"));
    ASSERT_TRUE(testclient::raw_send(*socket, settings).ok());
    // The read may already have picked up the start of the final answer behind the interim one, so
    // whatever follows it is kept.
    std::string answer = go_on->substr(std::string("HTTP/1.1 100 Continue\r\n\r\n").size());
    // The status line may arrive in pieces; read on until its line end is there. An empty read
    // would mean that the server closed the connection first.
    while (answer.find("\r\n") == std::string::npos) {
        auto more = testclient::raw_read(*socket, 4096, 10s);
        ASSERT_TRUE(more.ok());
        ASSERT_FALSE(more->empty());
        answer += *more;
    }
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 204"));
}

TEST(ServerLimits, MalformedRequestsAreAnswered) {
    Running r = start_alpha(false);
    ASSERT_GT(r.server.port, 0);
    const std::string host = "Host: 127.0.0.1\r\n";
    // Ends after the Host line, so each case adds its own length or transfer headers and the blank
    // line.
    const std::string post = "POST /login/authorize HTTP/1.1\r\n" + host;
    // The handshakes differ in the key alone. The case with a good key gets 101, which shows that
    // the 400 answers of the others are due to the key.
    auto handshake = [&](const std::string& key) {
        return "GET /api/ws HTTP/1.1\r\n" + host +
               "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: " + key + "\r\nX-Client-Version: " + kVersion +
               "\r\nAuthorization: Bearer guest-token\r\n\r\n";
    };
    struct Case {
        std::string name;
        std::string request;
        std::string status;
    };
    // Text with NUL bytes needs its length given, 12 and 19 here, or the string would stop at the
    // first NUL. Requests whose body length is stated twice or in two ways are refused even when
    // the values agree, since the two ends could otherwise disagree on where the next request
    // starts. A WebSocket key has to decode to exactly 16 bytes. The last case is a plain good
    // request as a control.
    const std::vector<Case> cases = {
        {"garbage request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400"},
        {"binary noise", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\r\n\r\n", 12), "HTTP/1.1 400"},
        {"NUL in the target", std::string("GET /a\0b HTTP/1.1\r\n", 19) + host + "\r\n", "HTTP/1.1 400"},
        {"space in the target", "GET /a b HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400"},
        {"unknown version", "GET / HTTP/7.1\r\n" + host + "\r\n", "HTTP/1.1 400"},
        {"bare line feeds", "GET / HTTP/1.1\n" + std::string("Host: a\n\n"), "HTTP/1.1 400"},
        {"header without a colon", "GET / HTTP/1.1\r\n" + host + "Broken header\r\n\r\n", "HTTP/1.1 400"},
        {"length not a number", post + "Content-Length: abc\r\n\r\n", "HTTP/1.1 400"},
        {"negative length", post + "Content-Length: -1\r\n\r\n", "HTTP/1.1 400"},
        {"two different lengths", post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nkey", "HTTP/1.1 400"},
        {"the same length twice", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nkey", "HTTP/1.1 400"},
        {"length as a list", post + "Content-Length: 3, 3\r\n\r\nkey", "HTTP/1.1 400"},
        {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nZZ\r\nkey\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"chunk longer than declared", post + "Transfer-Encoding: chunked\r\n\r\n1\r\nkey\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"chunked and a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nkey\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"a length and chunked", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nkey\r\n0\r\n\r\n", "HTTP/1.1 400"},
        {"unknown transfer coding", post + "Transfer-Encoding: gzip\r\n\r\nkey", "HTTP/1.1 400"},
        {"headers over 8 KiB", "GET / HTTP/1.1\r\n" + host + "X-Filler: " + std::string(9000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
        {"many small headers", "GET / HTTP/1.1\r\n" + host + [] {
             // Each line has only 22 to 24 bytes, but 400 of them add up to 9,490, more than 8
             // KiB. The limit is on the headers together and not on a single line.
             std::string many;
             for (int i = 0; i < 400; ++i) many += "X-H" + std::to_string(i) + ": 12345678901234\r\n";
             return many;
         }() + "\r\n", "HTTP/1.1 431"},
        {"5-byte WebSocket key", handshake("aGVsbG8="), "HTTP/1.1 400"},
        {"WebSocket key not base64", handshake("!!!!!!!!!!!!!!!!!!!!!!=="), "HTTP/1.1 400"},
        {"WebSocket key of 18 bytes", handshake("dGhlIHNhbXBsZSBub25jZQAA"), "HTTP/1.1 400"},
        {"good WebSocket key", handshake("dGhlIHNhbXBsZSBub25jZQ=="), "HTTP/1.1 101"},
        {"well-formed request", "GET / HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto line = testclient::raw_status_line(r.server.port, c.request);
        ASSERT_TRUE(line.ok()) << line.error().text();
        EXPECT_THAT(*line, StartsWith(c.status));
    }
    // Nothing above upset the server.
    auto answer = testclient::request(r.endpoint, "GET", "/api/playtests/alpha/files/game.exe",
                                      client_headers("guest-token"));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(answer->body, "MZ-game");
}

// ---- time limits and the connection limit ----

TEST(ServerLimits, IdleAndTricklingConnectionsAreClosed) {
    // The idle limit is half the request limit, so the trickling clients below can stay within the
    // first and still run into the second.
    Running r = start_alpha(false, {"--idle-timeout-ms", "300", "--request-timeout-ms", "600"});
    ASSERT_GT(r.server.port, 0);

    auto idle = testclient::raw_connect(r.server.port);
    ASSERT_TRUE(idle.ok());
    EXPECT_TRUE(closed_within(*idle, 5s)) << "never sent a byte";

    auto kept = testclient::raw_connect(r.server.port);
    ASSERT_TRUE(kept.ok());
    // After the answer the connection stays open and the idle limit starts to apply again, which
    // the last check of this part waits for.
    ASSERT_TRUE(testclient::raw_send(*kept, "GET / HTTP/1.1\r\nHost: a\r\n\r\n").ok());
    auto first = testclient::raw_read(*kept, 4096, 5s);
    ASSERT_TRUE(first.ok());
    EXPECT_THAT(*first, StartsWith("HTTP/1.1 200"));
    EXPECT_TRUE(closed_within(*kept, 5s)) << "idle after a request";

    struct Trickle {
        std::string name;
        std::string start;
        std::string drip;  // sent every 50 ms
    };
    const std::vector<Trickle> trickles = {
        {"headers", "GET / HTTP/1.1\r\n", "X-Slow: 1\r\n"},
        {"body", "POST /login/authorize HTTP/1.1\r\nHost: a\r\nContent-Length: 1000\r\n\r\n", "k"},
    };
    for (const auto& t : trickles) {
        SCOPED_TRACE(t.name);
        auto socket = testclient::raw_connect(r.server.port);
        ASSERT_TRUE(socket.ok());
        ASSERT_TRUE(testclient::raw_send(*socket, t.start).ok());
        bool closed = false;
        // A drip every 50 ms stays well under the idle limit of 300 ms, so only the 600 ms for the
        // whole request can end this. Even 100 drips do not finish the 1000-byte body or reach the
        // 8 KiB header limit, so neither can explain the close.
        for (int i = 0; i < 100 && !closed; ++i) {
            if (!testclient::raw_send(*socket, t.drip).ok()) break;
            auto got = testclient::raw_read(*socket, 4096, 50ms);
            // An empty successful read is the end of the stream. A read that merely runs out of
            // time is not ok and means the connection is still open.
            closed = got.ok() && got->empty();
        }
        // A failed send leaves the loop with closed still false, and an answer may still be
        // waiting to be read. Reading to the end settles both cases.
        EXPECT_TRUE(closed || closed_within(*socket, 1s));
    }
}

TEST(ServerLimits, DownloadsThatFlowAreNotCutButStalledOnesAre) {
    // The idle and request limits are far shorter than the download takes. It survives only if
    // they do not count while an answer is being sent.
    Running r = start_alpha(false, {"--idle-timeout-ms", "200", "--request-timeout-ms", "200",
                              "--write-timeout-ms", "1000"},
                      true);
    ASSERT_GT(r.server.port, 0);
    const std::string request = get_request("/api/playtests/alpha/files/big.bin");

    // A slow reader: much longer in total than every time limit, but never stuck.
    auto slow = testclient::raw_connect(r.server.port, 64 * 1024);
    ASSERT_TRUE(slow.ok());
    ASSERT_TRUE(testclient::raw_send(*slow, request).ok());
    std::string received;
    std::size_t body_start = std::string::npos;
    const auto began = std::chrono::steady_clock::now();
    // Until the blank line is found the length of the headers is unknown, so the loop goes on;
    // after that it counts only the bytes behind them.
    while (body_start == std::string::npos || received.size() - body_start < kBigSize) {
        auto piece = testclient::raw_read(*slow, 256 * 1024, 10s);
        ASSERT_TRUE(piece.ok());
        ASSERT_FALSE(piece->empty()) << "cut after " << received.size() << " bytes";
        received += *piece;
        if (body_start == std::string::npos) {
            // Searches the whole text received so far, because the four bytes of the blank line
            // may be split between two reads.
            const auto end = received.find("\r\n\r\n");
            if (end != std::string::npos) body_start = end + 4;
        }
        // The pause makes this reader slow, but each round takes some bytes, so the server's
        // writes keep moving and the write limit of one second starts afresh.
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_THAT(received, StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(received.substr(0, body_start), HasSubstr("Content-Length: 8388608"));
    // Without this the test could pass on a download that was simply faster than the limit.
    EXPECT_GT(std::chrono::steady_clock::now() - began, 1s);  // outlasted the write limit

    // A reader that stops: the server gives up once its writes make no progress.
    auto stuck = testclient::raw_connect(r.server.port, 16 * 1024);
    ASSERT_TRUE(stuck.ok());
    ASSERT_TRUE(testclient::raw_send(*stuck, request).ok());
    // Three times the write limit without a single read. What is drained afterwards is only what
    // the socket buffers held, so it falls short of the file.
    std::this_thread::sleep_for(3s);
    auto rest = testclient::raw_read_all(*stuck, 10s);
    ASSERT_TRUE(rest.ok());
    EXPECT_LT(rest->size(), kBigSize);
}

class ConnectionLimit : public ::testing::TestWithParam<bool> {};

TEST_P(ConnectionLimit, ConnectionsBeyondTheLimitGet503) {
    // The idle limit of 3 seconds is long enough for the two held connections to outlast the check
    // for 503, and short enough to free them later in the same test.
    Running r = start_alpha(GetParam(), {"--max-connections", "2", "--idle-timeout-ms", "3000"});
    ASSERT_GT(r.server.port, 0);
    // Two clients that never send anything (with TLS: never start the handshake).
    std::vector<RawSocket> held;
    for (int i = 0; i < 2; ++i) {
        auto socket = testclient::raw_connect(r.server.port);
        ASSERT_TRUE(socket.ok());
        // Kept in the vector so that the sockets stay open; destroying them could give the places
        // back too early.
        held.push_back(std::move(*socket));
    }
    std::this_thread::sleep_for(100ms);  // both accepted
    // The refused client gets a regular HTTP answer, over TLS as well, and not just a closed
    // connection. Retry-After tells it to try again in a second.
    auto busy = testclient::request(r.endpoint, "GET", "/");
    ASSERT_TRUE(busy.ok()) << busy.error().text();
    EXPECT_EQ(busy->status, 503u);
    EXPECT_EQ(busy->headers["retry-after"], "1");

    // The idle limit frees the places.
    for (auto& socket : held) EXPECT_TRUE(closed_within(socket, 10s));
    unsigned status = 0;
    // The server may release a place slightly after the client has seen the close, so a 503 is
    // tolerated for a while: up to 50 tries, 50 ms apart.
    for (int i = 0; i < 50 && status != 200; ++i) {
        auto answer = testclient::request(r.endpoint, "GET", "/");
        ASSERT_TRUE(answer.ok());
        status = answer->status;
        if (status != 200) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, 200u);
}

INSTANTIATE_TEST_SUITE_P(Transport, ConnectionLimit, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                             // The names Plain and Tls replace the default numbers, so a failed
                             // run shows which transport it used.
                             return param_info.param ? "Tls" : "Plain";
                         });

}  // namespace
}  // namespace brenmoor
