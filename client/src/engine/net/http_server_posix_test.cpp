// The HTTP client against the development server, over plain HTTP and over TLS.
#include "net/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_info.hpp"
#include "harness.hpp"
#include "testing/raw_http_server_posix.hpp"

namespace brenmoor {
namespace {

using harness::DevServer;
using ::testing::HasSubstr;
using ::testing::Not;

// The same text serves as the request target and as the path given to file_fault commands, so a
// fault hits the file that start() hands to the server as its client download.
constexpr char kDownload[] = "/download/brenmoor.exe";

// 256 bytes that are not valid UTF-8 as a whole, so a streamed body is passed on untouched.
std::string binary_payload() {
    // The 256 bytes are every value from 0x00 to 0xFF in order. The lower half is valid ASCII,
    // including a NUL at index 0, and the upper half is not valid UTF-8, so a text read and a raw
    // stream of this file give different results.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

// Fixture that runs a real development server per test and talks to it with the real client. SetUp
// only prepares files. A test calls start() first, then scripts the server with reply(), control()
// or stall_download(), sends through a context(), and may finally check what arrived with
// logged(). The server's request log is the evidence for what the client sent, while results and
// sinks show what it received.
class HttpAgainstDevServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Everything the server reads lives below this directory, so it must exist before start()
        // is called. The ASSERT checks here keep the test body from running on a half-written
        // state.
        dir_ = harness::make_temp_dir("http-client");
        ASSERT_TRUE(harness::write_state(dir_.path / "data", harness::minimal_records()).ok());
        ASSERT_TRUE(harness::write_file(dir_.path, "brenmoor.exe", binary_payload()).ok());
    }

    // Fills server_, whose URL context() copies, so it has to run before any context is made. With
    // tls it also fills certs_, from which trusting_test_ca() takes the authority. The function
    // returns void because ASSERT macros require it.
    void start(bool tls) {
        harness::DevServerOptions options;
        options.data_dir = dir_.path / "data";
        options.client_download = dir_.path / "brenmoor.exe";
        if (tls) {
            // One set of certificates goes to both sides: the server presents it through
            // options.tls, and certs_ keeps it so a client can be told to accept its authority.
            auto certs = harness::make_test_certs(dir_.path);
            ASSERT_TRUE(certs.ok()) << certs.error().text();
            certs_ = *certs;
            options.tls = *certs;
        }
        auto server = harness::start_devserver(options);
        ASSERT_TRUE(server.ok()) << server.error().text();
        server_ = std::move(*server);
    }

    // Each call creates its own settings and its own client, so two contexts in one test share no
    // connections or token. The returned context holds the settings by shared pointer, which lets
    // a test change the token afterwards and have the next build_request pick it up.
    HttpContext context(const std::string& token, HttpOptions options = {}) {
        auto settings = std::make_shared<SharedSettings>();
        settings->value.server_url = server_.url;
        settings->value.session_token = token;
        auto http = make_http_context(settings, options);
        // EXPECT is used here because the function returns a value, which rules out the ASSERT
        // macros.
        EXPECT_TRUE(http.ok()) << http.error().text();
        return *http;
    }

    // After start(false) there are no certificates and the options stay at their defaults. After
    // start(true) the test authority is added to the system's roots.
    HttpOptions trusting_test_ca() {
        HttpOptions options;
        if (certs_) options.extra_ca_file = certs_->ca_cert;
        return options;
    }

    void control(const harness::Json& command) {
        auto answer = harness::fault(server_, command);
        ASSERT_TRUE(answer.ok()) << answer.error().text();
        // The default of false makes an answer without an "ok" field fail like an explicit
        // refusal, so a mistyped command cannot silently leave the server unscripted.
        ASSERT_EQ(answer->value("ok", false), true) << answer->dump();
    }

    // Sets the canned answer for a path. It stays in force for repeated requests, and a later call
    // for the same path replaces it, which the looping tests depend on. Matching ignores the
    // query, so a reply for "/api/admin/releases" also answers "/api/admin/releases?n=1".
    void reply(const std::string& path, unsigned status, const std::string& body,
               const harness::Json& headers = harness::Json::object()) {
        control({{"cmd", "reply"}, {"path", path}, {"status", status}, {"headers", headers}, {"body", body}});
    }

    // The server sends the first `after` bytes of the download and then pauses for `ms`
    // milliseconds. The payload has 256 bytes, so `after` must be below that for the pause to fall
    // inside the body.
    void stall_download(std::uint64_t after, std::uint64_t ms) {
        control({{"cmd", "file_fault"}, {"path", kDownload}, {"stall_after", after}, {"stall_ms", ms}});
    }

    harness::Json requests() {
        auto log = harness::request_log(server_);
        EXPECT_TRUE(log.ok()) << log.error().text();
        // An empty array on failure lets callers iterate and count without a check of their own;
        // the EXPECT above has already marked the test as failed.
        return log.ok() ? *log : harness::Json::array();
    }

    // The logged request with this target; fails the test when there is not exactly one.
    harness::Json logged(const std::string& target) {
        harness::Json found;
        int count = 0;
        for (const auto& r : requests()) {
            // The logged target includes the query, so tests add a marker such as "?n=1" or
            // "?next" to tell requests for one path apart.
            if (r.value("target", "") == target) {
                found = r;
                ++count;
            }
        }
        EXPECT_EQ(count, 1) << target;
        return found;
    }

    // Members are destroyed in reverse order, so the server handle goes before the directory it
    // serves from.
    harness::ScratchDir dir_;
    std::optional<harness::TestCerts> certs_;
    DevServer server_;
};

// ---- Headers ----

void expect_headers(const harness::Json& request, const char* authorization) {
    const auto& headers = request.at("headers");
    EXPECT_EQ(headers.value("x-client-version", ""), CLIENT_VERSION);
    // A null authorization means the header must be absent, which is stricter than an empty value:
    // a client sending "Authorization: Bearer " without a token would fail here.
    if (authorization) {
        EXPECT_EQ(headers.value("authorization", ""), authorization);
    } else {
        EXPECT_FALSE(headers.contains("authorization")) << headers.dump();
    }
}

TEST_F(HttpAgainstDevServer, VersionAlwaysAndTokenOnlyWhenStored) {
    start(false);
    reply("/api/admin/releases", 200, "[]");
    HttpContext http = context("guest-token");

    auto with = send_and_read(http, build_request(http, HttpMethod::Get, "/api/admin/releases?n=1"));
    ASSERT_TRUE(with.ok()) << with.error().text();
    EXPECT_EQ(with->url, server_.url + "/api/admin/releases?n=1");
    EXPECT_EQ(with->body, "[]");

    // The token is read when a request is built, so clearing it affects the POST built on the next
    // line and not the GET already sent.
    http.settings->value.session_token.clear();
    auto without = send_and_read(http, build_request(http, HttpMethod::Post, "/api/admin/releases?n=2"));
    ASSERT_TRUE(without.ok()) << without.error().text();

    expect_headers(logged("/api/admin/releases?n=1"), "Bearer guest-token");
    const auto post = logged("/api/admin/releases?n=2");
    expect_headers(post, nullptr);
    EXPECT_EQ(post.value("method", ""), "POST");
    // The default "x" differs from the expected empty text, so a log entry without a body field
    // fails instead of passing by accident.
    EXPECT_EQ(post.value("body", "x"), "");
}

TEST_F(HttpAgainstDevServer, JsonBodyIsSentWithItsContentType) {
    start(false);
    reply("/api/admin/playtests/alpha/state", 200, "");
    HttpContext http = context("admin-token");
    SetStateRequest state;
    state.state = PlaytestState::Open;
    auto sent = send_and_read(
        http, with_json_body(build_request(http, HttpMethod::Post, "/api/admin/playtests/alpha/state"), state));
    ASSERT_TRUE(sent.ok()) << sent.error().text();
    const auto request = logged("/api/admin/playtests/alpha/state");
    EXPECT_EQ(request.at("headers").value("content-type", ""), "application/json");
    // The exact text is compared, so a field added to the record or a space added by the encoder
    // would show up here.
    EXPECT_EQ(request.value("body", ""), "{\"state\":\"open\"}");
}

TEST_F(HttpAgainstDevServer, ARequestCarriesNothingOverFromThePreviousOne) {
    start(false);
    reply("/api/admin/playtests/alpha/state", 200, "");
    reply("/api/admin/releases", 200, "[]");
    HttpContext http = context("admin-token");
    SetStateRequest state;
    state.state = PlaytestState::Closed;
    auto posted = send_and_read(
        http, with_json_body(build_request(http, HttpMethod::Post, "/api/admin/playtests/alpha/state"), state));
    ASSERT_TRUE(posted.ok()) << posted.error().text();

    // The same thread again, so the same connection is likely reused.
    http.settings->value.session_token.clear();
    // The preceding POST left a body, a content type and a token behind. If the client kept any of
    // these on a reused handle, this GET would carry them, and the checks below look for each one.
    auto got = send_and_read(http, build_request(http, HttpMethod::Get, "/api/admin/releases"));
    ASSERT_TRUE(got.ok()) << got.error().text();

    const auto get = logged("/api/admin/releases");
    EXPECT_EQ(get.value("method", ""), "GET");
    EXPECT_EQ(get.value("body", "x"), "");
    EXPECT_FALSE(get.at("headers").contains("content-type")) << get.dump();
    expect_headers(get, nullptr);
}

TEST_F(HttpAgainstDevServer, TokenStoredDuringARequestAppliesToTheNextOne) {
    start(false);
    // The download pauses after its first bytes, so it is still running when the token changes.
    stall_download(16, 500);
    HttpContext http = context("guest-token");
    // Building the request copies the token now. What is stored during the transfer must therefore
    // not reach this request, even though it has not been sent yet.
    const HttpRequest first = build_request(http, HttpMethod::Get, kDownload);

    std::atomic<bool> changed{false};
    std::string body;
    // on_head stays empty here and in several tests below. They rely on the client skipping an
    // absent callback, since calling an empty std::function throws.
    StreamSink sink;
    sink.on_chunk = [&](std::string_view chunk) -> Status {
        body += chunk;
        // exchange returns the previous value, so the token is replaced on the first chunk and
        // left alone on later ones.
        if (!changed.exchange(true)) {
            // This runs in the middle of a transfer. If the client held the settings lock while
            // sending instead of just while copying, the transfer could not get past this line.
            std::lock_guard lock(http.settings->mutex);
            http.settings->value.session_token = "admin-token";
        }
        return Ok{};
    };
    auto downloaded = send_streaming(http, first, sink);
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().text();
    EXPECT_TRUE(changed.load());
    EXPECT_EQ(body, binary_payload());

    // No reply is scripted for this target, so the server answers it itself. The query makes the
    // entry easy to find in the log.
    auto next = send_and_read(http, build_request(http, HttpMethod::Get, "/?next"));
    ASSERT_TRUE(next.ok()) << next.error().text();
    expect_headers(logged(kDownload), "Bearer guest-token");
    expect_headers(logged("/?next"), "Bearer admin-token");
}

// ---- Classifying replies ----

TEST_F(HttpAgainstDevServer, RedirectIsReturnedNotFollowed) {
    start(false);
    // The location points at a page the server can serve, so a client that followed redirects
    // would end with a success instead of the 301.
    reply("/api/admin/releases", 301, "moved to /elsewhere", {{"location", "/"}});
    HttpContext http = context("admin-token");
    auto result = send_and_read(http, build_request(http, HttpMethod::Get, "/api/admin/releases"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "301 Moved Permanently: moved to /elsewhere");
    ASSERT_TRUE(result.error().http.has_value());
    EXPECT_EQ(result.error().http->code, 301);
    // A followed redirect would leave a second entry for "/". The count also depends on control
    // commands staying out of the request log.
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(HttpAgainstDevServer, RejectionsCarryStatusAndBody) {
    start(false);
    struct Case {
        unsigned status;
        std::string body;
        std::string text;
    };
    // The cases cover the edges of the "{status line}: {body}" format. An empty body keeps the
    // colon and the space after it, a JSON body is passed on as plain text without being parsed,
    // and 599 has no standard reason phrase, so a placeholder takes its place.
    const Case cases[] = {
        {500, "", "500 Internal Server Error: "},
        {403, "administrators only", "403 Forbidden: administrators only"},
        {426, "{\"message\":\"old\"}", "426 Upgrade Required: {\"message\":\"old\"}"},
        {599, "odd", "599 <unknown status code>: odd"},
    };
    HttpContext http = context("admin-token");
    for (const auto& c : cases) {
        reply("/api/admin/discord", c.status, c.body);
        auto result = send_and_read(http, build_request(http, HttpMethod::Post, "/api/admin/discord"));
        ASSERT_FALSE(result.ok()) << c.status;
        EXPECT_EQ(result.error().text(), c.text);
        ASSERT_TRUE(result.error().http.has_value());
        EXPECT_EQ(result.error().http->code, c.status);
    }
}

TEST_F(HttpAgainstDevServer, TheServersOwnRefusalIsAnHttpStatusError) {
    start(false);
    HttpContext http = context("guest-token");
    // Nothing is scripted here, so the refusal comes from the server's own access check on a token
    // without administrator rights.
    auto result = send_and_read(http, build_request(http, HttpMethod::Get, "/api/admin/releases"));
    ASSERT_FALSE(result.ok());
    ASSERT_TRUE(result.error().http.has_value());
    EXPECT_EQ(result.error().http->code, 403);
    // The expected text is put together from the body received, which checks the format without
    // fixing the server's wording.
    EXPECT_EQ(result.error().text(), "403 Forbidden: " + result.error().http->body);
}

TEST_F(HttpAgainstDevServer, SuccessWithAnUnexpectedBodyFailsToDecodeNamingTheUrl) {
    start(false);
    HttpContext http = context("admin-token");
    const std::string url = server_.url + "/api/admin/releases";
    struct Case {
        std::string body;
        std::string decoder_message;
    };
    // The first body is valid JSON of the wrong shape. The second is an array whose element 0
    // lacks a field, and the decoder names both the index and the field.
    const Case cases[] = {
        {"{\"releases\":[]}", "expected an array"},
        {"[{\"id\":1,\"tag\":\"v1\"}]", "item 0: missing field \"name\""},
    };
    for (const auto& c : cases) {
        reply("/api/admin/releases", 200, c.body);
        auto read = send_and_read(http, build_request(http, HttpMethod::Get, "/api/admin/releases"));
        // A 200 counts as success whatever its body holds. The failure must come from decode_json,
        // which is why the two steps are checked separately.
        ASSERT_TRUE(read.ok()) << read.error().text();
        auto decoded = decode_json<std::vector<ReleaseInfo>>(read->url, read->body);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().text(), "decoding the response from " + url + ": " + c.decoder_message);
    }

    reply("/api/admin/releases", 200, "<html>not json</html>");
    auto read = send_and_read(http, build_request(http, HttpMethod::Get, "/api/admin/releases"));
    ASSERT_TRUE(read.ok()) << read.error().text();
    auto decoded = decode_json<std::vector<ReleaseInfo>>(read->url, read->body);
    ASSERT_FALSE(decoded.ok());
    // Only the outermost entry of the error chain is compared, so the test does not depend on how
    // the JSON parser words a syntax error.
    EXPECT_EQ(decoded.error().chain.front(), "decoding the response from " + url);
}

TEST_F(HttpAgainstDevServer, TextBodiesReplaceUndecodableBytes) {
    start(false);
    HttpContext http = context("");
    auto read = send_and_read(http, build_request(http, HttpMethod::Get, kDownload));
    ASSERT_TRUE(read.ok()) << read.error().text();
    // Bytes 0x80..0xFF never start a valid sequence here: each becomes one U+FFFD.
    std::string expected = binary_payload().substr(0, 128);
    // The 128 ASCII bytes stay as they are and the other 128 grow to three bytes each, so the
    // expected text has 128 + 128 * 3 = 512 bytes.
    for (int i = 0; i < 128; ++i) expected += "\xEF\xBF\xBD";
    EXPECT_EQ(read->body, expected);
}

// ---- Streaming ----

TEST_F(HttpAgainstDevServer, StreamingGivesTheHeadBeforeTheBytes) {
    start(false);
    HttpContext http = context("");
    std::optional<StreamHead> head;
    std::string body;
    bool chunk_before_head = false;
    StreamSink sink;
    sink.on_head = [&](const StreamHead& h) -> Status {
        head = h;
        return Ok{};
    };
    sink.on_chunk = [&](std::string_view chunk) -> Status {
        // The optional doubles as the flag for "head seen". The result goes into a variable and is
        // checked after the transfer, so the callback does not interrupt it.
        if (!head) chunk_before_head = true;
        body += chunk;
        return Ok{};
    };
    auto url = send_streaming(http, build_request(http, HttpMethod::Get, kDownload), sink);
    ASSERT_TRUE(url.ok()) << url.error().text();
    EXPECT_EQ(*url, server_.url + kDownload);
    ASSERT_TRUE(head.has_value());
    EXPECT_FALSE(chunk_before_head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->content_length, 256u);
    // BLAKE3 of the bytes 0..255.
    EXPECT_EQ(head->header("X-Blake3"), "4a495ba42461748eca8fdad618f976aa726cc2903de9fcb40735a786ac1c196b");
    // Equality with the raw payload shows that streaming skips the replacement of undecodable
    // bytes that a text read applies.
    EXPECT_EQ(body, binary_payload());
}

TEST_F(HttpAgainstDevServer, StreamingARejectionReadsItsBodyAsText) {
    start(false);
    // With a status given, the fault answers the download itself with this rejection in place of
    // the file.
    control({{"cmd", "file_fault"}, {"path", kDownload}, {"status", 503}, {"body", "try later"}});
    HttpContext http = context("");
    // One flag covers both callbacks, because a download that writes to disk must not receive a
    // rejection's body as if it were file content.
    bool sink_called = false;
    StreamSink sink;
    sink.on_head = [&](const StreamHead&) -> Status {
        sink_called = true;
        return Ok{};
    };
    sink.on_chunk = [&](std::string_view) -> Status {
        sink_called = true;
        return Ok{};
    };
    auto result = send_streaming(http, build_request(http, HttpMethod::Get, kDownload), sink);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "503 Service Unavailable: try later");
    EXPECT_FALSE(sink_called);
}

TEST_F(HttpAgainstDevServer, AnErrorFromTheSinkStopsTheTransferUnchanged) {
    start(false);
    HttpContext http = context("");
    StreamSink sink;
    sink.on_chunk = [](std::string_view) -> Status { return make_error("disk full"); };
    auto result = send_streaming(http, build_request(http, HttpMethod::Get, kDownload), sink);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "disk full");
    // The absent http part lets callers tell a local failure such as a full disk from a server's
    // rejection, although the reply's status was 200.
    EXPECT_FALSE(result.error().http.has_value());
}

TEST_F(HttpAgainstDevServer, AStalledStreamFailsOnTheReadLimit) {
    start(false);
    stall_download(100, 20'000);
    HttpOptions options;
    // The limit has to be shorter than the 20 s stall. With the default of 30 s the rest of the
    // body would arrive in time and the transfer would succeed.
    options.limits.stream_read = std::chrono::seconds(1);
    HttpContext http = context("", options);
    std::string body;
    StreamSink sink;
    sink.on_chunk = [&](std::string_view chunk) -> Status {
        body += chunk;
        return Ok{};
    };
    auto result = send_streaming(http, build_request(http, HttpMethod::Get, kDownload), sink);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "timed out after 1 s waiting for more of the response body");
    EXPECT_FALSE(result.error().http.has_value());
    // The bytes sent before the stall reach the sink although the transfer fails, so a sink must
    // expect partial data ahead of an error.
    EXPECT_EQ(body, binary_payload().substr(0, 100));
}

TEST_F(HttpAgainstDevServer, AStalledBodyReadAsTextFailsOnTheBodyLimit) {
    start(false);
    stall_download(100, 20'000);
    HttpOptions options;
    // A body read as a whole falls under body_read, not stream_read, and the error names its own
    // limit. A value that is not a whole number of seconds is printed in milliseconds: 1500 ms
    // here, against 1 s in the test above.
    options.limits.body_read = std::chrono::milliseconds(1500);
    HttpContext http = context("", options);
    auto result = send_and_read(http, build_request(http, HttpMethod::Get, kDownload));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "timed out after 1500 ms reading the response body");
}

TEST_F(HttpAgainstDevServer, BodiesReadAsTextAreBounded) {
    start(false);
    HttpOptions options;
    options.limits.max_body = 1000;
    // The two limits act differently. Exceeding max_body is an error, while max_error_body just
    // cuts the text. The 5000 byte rejection below exceeds both and still has to come back as a
    // 503 with 100 bytes.
    options.limits.max_error_body = 100;
    HttpContext http = context("", options);
    // A successful reply past the limit fails; one at the limit is read whole.
    reply("/api/big", 200, std::string(1001, 'x'));
    auto big = send_and_read(http, build_request(http, HttpMethod::Get, "/api/big"));
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().text(), "the response body is larger than 1000 B");
    reply("/api/fits", 200, std::string(1000, 'y'));
    auto fits = send_and_read(http, build_request(http, HttpMethod::Get, "/api/fits"));
    ASSERT_TRUE(fits.ok()) << fits.error().text();
    EXPECT_EQ(fits->body.size(), 1000u);
    // A rejection keeps its status, its body cut to the first bytes.
    reply("/api/refused", 503, std::string(5000, 'z'));
    auto refused = send_and_read(http, build_request(http, HttpMethod::Get, "/api/refused"));
    ASSERT_FALSE(refused.ok());
    ASSERT_TRUE(refused.error().http.has_value());
    EXPECT_EQ(refused.error().http->code, 503);
    EXPECT_EQ(refused.error().http->body, std::string(100, 'z'));
}

// ---- Transport ----

TEST_F(HttpAgainstDevServer, TransportFailuresAreNotRejectionsAndNeverShowTheToken) {
    start(false);
    const std::string token = "secret-session-token-4711";
    struct Case {
        const char* name;
        std::string server_url;
    };
    const Case cases[] = {
        {"refused", "http://127.0.0.1:1"},
        {"not a URL", "http://[not a host"},
        {"local file", "file:///etc"},
    };
    for (const auto& c : cases) {
        // The settings are built by hand because context() would fill in the development server's
        // address.
        auto settings = std::make_shared<SharedSettings>();
        settings->value.server_url = c.server_url;
        settings->value.session_token = token;
        auto http = make_http_context(settings);
        ASSERT_TRUE(http.ok());
        auto result = send_and_read(*http, build_request(*http, HttpMethod::Get, "/passwd"));
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_FALSE(result.error().http.has_value()) << c.name;
        EXPECT_FALSE(result.error().text().empty()) << c.name;
        EXPECT_THAT(result.error().text(), Not(HasSubstr(token))) << c.name;
    }
}

TEST_F(HttpAgainstDevServer, ConcurrentRequestsShareOneClient) {
    start(false);
    reply("/api/admin/releases", 200, "[{\"id\":7,\"tag\":\"v7\",\"name\":\"Seven\"}]");
    HttpContext http = context("admin-token");
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread captures its own copy of the context, but the copies share one client and
        // one settings object, so connection reuse and settings access overlap between threads.
        threads.emplace_back([&good, copy = http] {
            for (int i = 0; i < 10; ++i) {
                auto read = send_and_read(copy, build_request(copy, HttpMethod::Get, "/api/admin/releases"));
                // A failed request is not reported here; it just leaves the counter short, and the
                // total after the joins reveals it.
                if (!read) continue;
                auto releases = decode_json<std::vector<ReleaseInfo>>(read->url, read->body);
                if (releases && releases->size() == 1 && (*releases)[0].name == "Seven") ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads with 10 requests each give 40, reached only if every request succeeded and decoded
    // to the one expected record.
    EXPECT_EQ(good.load(), 40);
}

// A socket that accepts connections (through the kernel's backlog) and never answers.
struct SilentListener {
    int fd = -1;
    std::uint16_t port = 0;

    // On any failure the port stays 0, which the test checks before using it.
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        // The address has port 0, so the kernel picks a free one at bind, and getsockname then
        // writes the chosen port back into addr. The order matters: each call needs the one before
        // it, and the || chain stops at the first failure. Because of listen, the kernel completes
        // connections without an accept call, so a client gets past connecting and waits for
        // headers.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            return;
        }
        port = ntohs(addr.sin_port);
    }
    // A copy would close the same descriptor a second time, possibly after the number has been
    // reused for something else.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() {
        // This also covers a constructor that returned early with an open socket but no port.
        if (fd >= 0) ::close(fd);
    }
};

TEST(HttpLimitsAgainstASilentServer, WaitingForTheHeadersIsLimited) {
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    auto settings = std::make_shared<SharedSettings>();
    settings->value.server_url = "http://127.0.0.1:" + std::to_string(silent.port);
    HttpOptions options;
    // Connecting succeeds at once through the backlog, so the 10 s connect limit plays no part and
    // this is the limit that ends the request.
    options.limits.response_headers = std::chrono::seconds(1);
    auto http = make_http_context(settings, options);
    ASSERT_TRUE(http.ok());
    auto result = send_and_read(*http, build_request(*http, HttpMethod::Get, "/api/playtests/a/manifest"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "timed out after 1 s waiting for the response headers");
}

// ---- TLS ----

TEST_F(HttpAgainstDevServer, TlsNeedsATrustedCertificate) {
    start(true);
    reply("/api/admin/releases", 200, "[]");

    // Default options trust just the system's roots, which do not include the authority generated
    // for this test.
    HttpContext untrusting = context("admin-token");
    auto refused = send_and_read(untrusting, build_request(untrusting, HttpMethod::Get, "/api/admin/releases"));
    ASSERT_FALSE(refused.ok());
    // A failed handshake yields no status, so it must look like a transport failure and not like a
    // rejection.
    EXPECT_FALSE(refused.error().http.has_value());
    EXPECT_THAT(refused.error().text(), Not(HasSubstr("admin-token")));

    HttpContext trusting = context("admin-token", trusting_test_ca());
    auto accepted = send_and_read(trusting, build_request(trusting, HttpMethod::Get, "/api/admin/releases"));
    ASSERT_TRUE(accepted.ok()) << accepted.error().text();
    EXPECT_EQ(accepted->url, server_.url + "/api/admin/releases");
    EXPECT_EQ(accepted->body, "[]");
    // rfind with position 0 can match only at the start, so this is a prefix test. It confirms
    // that the requests above really went over TLS.
    EXPECT_EQ(server_.url.rfind("https://", 0), 0u);

    // The refused attempt never got as far as a request.
    expect_headers(logged("/api/admin/releases"), "Bearer admin-token");
}

TEST_F(HttpAgainstDevServer, TlsStreamingAndRejections) {
    start(true);
    HttpContext http = context("", trusting_test_ca());
    std::string body;
    StreamSink sink;
    sink.on_chunk = [&](std::string_view chunk) -> Status {
        body += chunk;
        return Ok{};
    };
    auto url = send_streaming(http, build_request(http, HttpMethod::Get, kDownload), sink);
    ASSERT_TRUE(url.ok()) << url.error().text();
    EXPECT_EQ(body, binary_payload());

    // The rejection is requested through the client that has just streamed a body, so it also
    // shows that the earlier transfer left nothing behind that disturbs the next one.
    reply("/api/admin/rebuild", 500, "");
    auto rejected = send_and_read(http, build_request(http, HttpMethod::Post, "/api/admin/rebuild"));
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error().text(), "500 Internal Server Error: ");
}


// ---- Replies whose head is odd or missing ----

// Whatever the status line looks like, the status is the one libcurl read; a reply whose head
// cannot be read is an error, never a success without a head.
TEST(HttpAgainstARawServer, TheStatusComesFromLibcurlAndAMissingHeadIsAnError) {
    struct Case {
        const char* name;
        std::string reply;
        bool accepted;  // a 200 with the body "hello", its head delivered first
    };
    // A well-formed remainder shared by most cases, so that the status line is the part that
    // varies. The length of 5 matches "hello".
    const std::string rest = "Content-Length: 5\r\n\r\nhello";
    // The accepted cases differ from a strict status line in ways libcurl tolerates. In "no blank
    // line" the header block never ends, so "hello" is not a body. In the last case the 100 is an
    // interim head, and the status to report is the 200 of the head after it.
    const std::vector<Case> cases = {
        {"lower-case protocol", "http/1.1 200 OK\r\n" + rest, true},
        {"two spaces", "HTTP/1.1  200 OK\r\n" + rest, true},
        {"no reason phrase", "HTTP/1.1 200\r\n" + rest, true},
        {"unknown version", "HTTP/9.9 200 OK\r\n" + rest, false},
        {"no blank line", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nhello", false},
        {"a body without a head", "hello world, no head here\r\n", false},
        {"a 100 before the final head", "HTTP/1.1 100 Continue\r\n\r\nhttp/1.1 200 OK\r\n" + rest, true},
    };
    // Both ways of sending run against the same reply, so they must agree on what counts as a
    // readable head.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::RawHttpServer server(c.reply);
        ASSERT_NE(server.port(), 0);
        auto settings = std::make_shared<SharedSettings>();
        settings->value.server_url = server.url();
        auto http = make_http_context(settings);
        ASSERT_TRUE(http.ok());

        auto read = send_and_read(*http, build_request(*http, HttpMethod::Get, "/x"));
        EXPECT_EQ(read.ok(), c.accepted) << (read.ok() ? read->body : read.error().text());
        if (read.ok()) {
            EXPECT_EQ(read->body, "hello");
        } else {
            // A rejection needs a status that was read, so an error carrying one here would mean
            // the client had made it up.
            EXPECT_FALSE(read.error().http.has_value()) << read.error().text();
        }

        // Empty until on_head has run. It serves as the marker for the order check and as the
        // value compared with 200.
        std::optional<std::uint16_t> head_status;
        std::string body;
        bool chunk_before_head = false;
        StreamSink sink;
        sink.on_head = [&](const StreamHead& head) -> Status {
            head_status = head.status;
            return Ok{};
        };
        sink.on_chunk = [&](std::string_view chunk) -> Status {
            // Once set, the flag stays set, so one early chunk is enough to fail the check even if
            // the head arrives later.
            chunk_before_head = chunk_before_head || !head_status;
            body += chunk;
            return Ok{};
        };
        auto streamed = send_streaming(*http, build_request(*http, HttpMethod::Get, "/x"), sink);
        EXPECT_EQ(streamed.ok(), c.accepted) << (streamed.ok() ? *streamed : streamed.error().text());
        // Checked for the refused replies too: bytes from a reply without a readable head must not
        // reach the sink.
        EXPECT_FALSE(chunk_before_head);
        if (streamed.ok()) {
            EXPECT_EQ(head_status, 200);
            EXPECT_EQ(body, "hello");
        } else {
            EXPECT_FALSE(streamed.error().text().empty());
        }
    }
}

}  // namespace
}  // namespace brenmoor
