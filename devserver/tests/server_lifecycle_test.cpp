// The real server binary, started for one check each: version checks and the client download,
// the process's life (signals, restarts, a state file it refuses), and its options.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <zstd.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <filesystem>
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
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The parameter goes to start() as its first argument: false runs a test over plain HTTP, true
// over TLS, matching the names given where the suite is instantiated.
class VersionTest : public ::testing::TestWithParam<bool> {};

TEST_P(VersionTest, OutdatedClientsGet426AndTheDownloadStaysOpen) {
    // The third argument is the oldest client version the server accepts, the fourth the content
    // of the client file it offers for download.
    Started s = start(GetParam(), test_state(), "20260301-120000-abc", "brenmoor client v2\n");
    struct Case {
        // nullopt sends no X-Client-Version header at all, which must be refused just like a
        // version that is too old.
        std::optional<std::string> version;
        unsigned status;
    };
    // The minimum is 20260301-120000-abc. 115959 is one second too early and gets 426. The suffix
    // 000 sorts before abc as text, yet that client is let in because its date and time equal the
    // minimum's.
    const std::vector<Case> cases = {
        {std::nullopt, 426},
        {"20260301-115959-zzz", 426},
        {"20260301-120000-000", 200},  // only date and time count
        {"20260302-000000-abc", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.value_or("none"));
        // Every case carries the same valid guest token, so a difference in the answers can come
        // only from the version header.
        testclient::HeaderList headers{{"Authorization", "Bearer guest-token"}};
        if (c.version) headers.emplace_back("X-Client-Version", *c.version);
        auto r = testclient::request(s.endpoint, "GET", "/api/admin/releases", headers);
        ASSERT_TRUE(r.ok());
        // A 403 shows that the request got past the version check and reached the check of the
        // user's rights. A 426 for the same guest shows that the version is looked at first.
        EXPECT_EQ(r->status, c.status == 200 ? 403u : 426u);  // a Guest passes the check, then is refused
        // A refused upgrade is still an ok result: the variant then holds the server's HTTP answer
        // in place of a WsHandle. Only a failure to get any answer makes ws.ok() false.
        auto ws = testclient::ws_connect(s.endpoint, "/api/ws", headers);
        ASSERT_TRUE(ws.ok());
        EXPECT_EQ(std::holds_alternative<WsHandle>(*ws), c.status == 200);
        if (c.status == 426) {
            const HttpResponse& refused = std::get<HttpResponse>(*ws);
            EXPECT_EQ(refused.status, 426u);
            auto body = decode_text<UpdateRequired>(refused.body);
            ASSERT_TRUE(body.ok()) << refused.body;
            EXPECT_EQ(body->server_version, "20260301-120000-abc");
            // The link is built on the server's own URL, so it must carry the scheme and port of
            // the transport under test.
            EXPECT_EQ(body->download, s.server.url + "/download/brenmoor.exe");
            // Logging in is refused as well, so an outdated client learns that it must update
            // before it has any session.
            auto start_login = testclient::request(s.endpoint, "POST", "/api/login/start", headers);
            EXPECT_EQ(start_login->status, 426u);
            EXPECT_EQ(start_login->headers.at("content-type"), "application/json");
        }
    }
    // These requests send neither a token nor a version, since a client that was just refused must
    // still be able to fetch its replacement. With one client file configured, both names serve
    // the same bytes.
    for (const std::string path : {"/download/brenmoor.exe", "/download/brenmoor"}) {
        auto r = testclient::request(s.endpoint, "GET", path);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->status, 200u);
        EXPECT_EQ(r->body, "brenmoor client v2\n");
        // The digest is written out in full instead of being computed with hash_bytes(), so this
        // check does not depend on the hashing code linked into the test.
        EXPECT_EQ(r->headers.at("x-blake3"),
                  "8560c8cc7e880fefef933b242c2b47289a45167ea57950329d881e451cf1c1ec");
    }
}

TEST_P(VersionTest, TheUpdateBodyNamesTheServersVersion) {
    struct Case {
        std::vector<std::string> extra_args;
        std::string server_version;
    };
    // The second server version is later than the minimum, so the two values cannot be confused:
    // the body must name 20260415-093000-def although clients are still measured against
    // 20260301-120000-abc.
    const std::vector<Case> cases = {
        {{}, "20260301-120000-abc"},  // the minimum client version
        {{"--server-version", "20260415-093000-def"}, "20260415-093000-def"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server_version);
        // The version is a start-up option, so each case needs a server of its own.
        Started s = start(GetParam(), test_state(), "20260301-120000-abc", {}, c.extra_args);
        // A version from January is below the minimum in both cases, which makes every request
        // here end in the update body.
        const auto headers = client_headers("guest-token", "20260101-000000-old");
        auto login = testclient::request(s.endpoint, "POST", "/api/login/start", headers);
        ASSERT_TRUE(login.ok());
        EXPECT_EQ(login->status, 426u);
        auto ws = testclient::ws_connect(s.endpoint, "/api/ws", headers);
        ASSERT_TRUE(ws.ok());
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(*ws));
        // The login route and the WebSocket upgrade must give the same information, so both bodies
        // go through the same decoding and comparison.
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
    ScratchDir dir = harness::make_temp_dir("devserver-download");
    ASSERT_TRUE(harness::write_state(dir.path, harness::minimal_records()).ok());
    ASSERT_TRUE(harness::write_file(dir.path, "brenmoor", "brenmoor client v2\n").ok());
    ASSERT_TRUE(harness::write_file(dir.path, "brenmoor.exe", "MZ windows client").ok());
    harness::DevServerOptions options;
    // The Linux client has an option field of its own, while the Windows one is passed as a raw
    // command-line argument. With both set, each download name must serve its own file and hash,
    // where a single file would answer for both.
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
    // The first blank line ends the head, and the 4 skips its two CRLF pairs. Only the head is
    // lower-cased, because header names may come in any case while the body is binary and must
    // stay untouched. An answer without a blank line comes back whole as the head, with an empty
    // body.
    const auto end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return {answer, ""};
    return {ascii_lower(std::string_view(answer).substr(0, end)), answer.substr(end + 4)};
}

TEST(ClientDownload, AChunkedDownloadArrivesWholeWithoutALength) {
    // Several pieces of the server's 256 KiB, the last one short.
    std::string client(600 * 1024 + 7, '\0');
    // The term i / 251 keeps the pattern from repeating every 256 bytes, so a lost, doubled or
    // swapped piece shows. Byte 0 is 0, while the byte at 262144, where the second piece begins,
    // is 1044 modulo 256, which is 20. The 614407 bytes make two full pieces and a last one of
    // 90119.
    for (std::size_t i = 0; i < client.size(); ++i) client[i] = static_cast<char>(i * 7 + i / 251);
    Started s = start(false, harness::minimal_records(), {}, client);
    // The fault has to be armed before the download is requested, as it changes how the server
    // answers for this path.
    auto armed = harness::fault(s.server, Json{{"cmd", "file_fault"}, {"path", "/download/brenmoor"}, {"chunked", true}});
    ASSERT_TRUE(armed.ok());
    // A reply without an "ok" field counts as false, and the whole reply is printed on failure.
    ASSERT_EQ(armed->value("ok", false), true) << armed->dump();

    auto r = testclient::request(s.endpoint, "GET", "/download/brenmoor");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->status, 200u);
    // Without a length the client can tell the end of the body only from the chunk framing, which
    // is what the comparison of the whole body then tests.
    EXPECT_FALSE(r->headers.contains("content-length"));
    EXPECT_EQ(r->headers["transfer-encoding"], "chunked");
    EXPECT_EQ(r->headers["x-blake3"], hash_bytes(client));
    // Comparing inside EXPECT_TRUE keeps a failure from printing 600 KiB of binary data; the size
    // is enough to spot a truncated body.
    EXPECT_TRUE(r->body == client) << "got " << r->body.size() << " bytes";

    // HTTP/1.0 has no chunks: the body ends with the connection.
    auto socket = testclient::raw_connect(s.server.port);
    ASSERT_TRUE(socket.ok());
    ASSERT_TRUE(testclient::raw_send(*socket, "GET /download/brenmoor HTTP/1.0\r\n\r\n").ok());
    // The read goes on until the server closes the connection, the only mark of the body's end
    // here. A server that kept the connection open would make this step fail.
    auto answer = testclient::raw_read_all(*socket, std::chrono::seconds(20));
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    const auto [head, body] = head_and_body(*answer);
    EXPECT_THAT(head, StartsWith("http/1.0 200 ok"));
    EXPECT_THAT(head, Not(HasSubstr("content-length")));
    EXPECT_THAT(head, Not(HasSubstr("transfer-encoding")));
    EXPECT_TRUE(body == client) << "got " << body.size() << " bytes";
}

TEST(ClientDownload, AFileReplacedWhileRunningIsAnnouncedWithItsOwnHash) {
    Started s = start(false, harness::minimal_records(), {}, "brenmoor client v2\n");
    // This is where start() put the client bytes it was given, so overwriting it replaces the
    // download under the running server.
    const std::filesystem::path file = s.dir.path / "client.bin";
    struct Case {
        std::string what;
        std::string bytes;
        bool later_time;  // set the time stamp ahead, as a copy that keeps its source's does
    };
    // The v3 and v4 texts are both 35 bytes long, so size cannot tell them apart and the time
    // stamp has to. The first case rewrites identical bytes, after which body and hash must stay
    // as they were.
    const std::vector<Case> cases = {
        {"the same file", "brenmoor client v2\n", false},
        {"a new build of another size", "brenmoor client v3, the bigger one\n", false},
        {"a new build of the same size", "brenmoor client v4, the bigger one\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The old stamp is read before the write, because the write itself changes it. Two seconds
        // past the old value is certain to differ, even where two quick writes would get the same
        // stamp.
        const auto before = std::filesystem::last_write_time(file);
        ASSERT_TRUE(harness::write_file(s.dir.path, "client.bin", c.bytes).ok());
        if (c.later_time) std::filesystem::last_write_time(file, before + std::chrono::seconds(2));
        for (const std::string path : {"/download/brenmoor", "/download/brenmoor.exe"}) {
            auto r = testclient::request(s.endpoint, "GET", path);
            ASSERT_TRUE(r.ok()) << r.error().text();
            EXPECT_EQ(r->body, c.bytes);
            // Body and hash are checked against the same bytes: a new file announced with the old
            // hash would look damaged to the client that downloads it.
            EXPECT_EQ(r->headers["x-blake3"], hash_bytes(c.bytes));
        }
    }
}

TEST(ServerLifecycle, StopsCleanlyOnSigtermAndRejectsABadStateFile) {
    ScratchDir dir = harness::make_temp_dir("devserver-life");
    ASSERT_TRUE(harness::write_state(dir.path, harness::minimal_records()).ok());
    harness::DevServerOptions options;
    options.data_dir = dir.path;
    auto server = harness::start_devserver(options);
    ASSERT_TRUE(server.ok());
    auto status = harness::stop_devserver(*server);
    ASSERT_TRUE(status.ok());
    // The status is a raw wait status. WIFEXITED tells a process that ended by itself from one
    // killed by the signal, and only then does WEXITSTATUS have a meaning.
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // This replaces the valid state in the same directory with a user record that has nothing but
    // a name. The options stay the same, so the state file alone decides that the second start
    // fails.
    ASSERT_TRUE(harness::write_file(dir.path, "state.json", R"({"users":[{"username":"x"}]})").ok());
    auto broken = harness::start_devserver(options);
    ASSERT_FALSE(broken.ok());
    EXPECT_THAT(broken.error().text(), HasSubstr("closed its output"));
}

TEST(ServerLifecycle, ARestartKeepsTimeStampsUnlessTheBuildChanged) {
    ScratchDir dir = harness::make_temp_dir("devserver-restart");
    write_data(dir.path, test_state());
    harness::DevServerOptions options;
    options.data_dir = dir.path;
    // Runs the server until its start-up builds are done; the time stamps it saved.
    auto run = [&](const std::string& alpha_build) {
        std::map<std::string, std::uint64_t> stamps;
        auto server = harness::start_devserver(options);
        EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error().text());
        if (!server.ok()) return stamps;
        // Waiting for both builds matters: stopping earlier could save the state before the new
        // stamps are in it. The secret playtest must be ready in every run, whatever happens to
        // alpha.
        EXPECT_EQ(wait_builds(*server)["builds"], (Json{{"alpha", alpha_build}, {"secret", "ready"}}));
        EXPECT_TRUE(harness::stop_devserver(*server).ok());
        // The file is read only after the server has stopped, so what is seen is what the next run
        // will load.
        const Json saved = Json::parse(harness::read_file(dir.path / "state.json"));
        for (const auto& p : saved["playtests"]) stamps[p["slug"]] = p["timestamp"].get<std::uint64_t>();
        return stamps;
    };
    auto before = run("ready");
    ASSERT_EQ(before.size(), 2u);
    EXPECT_GT(before.at("alpha"), 1700000000u);  // no earlier build to compare with

    // Only alpha has the developers' source; secret never changes.
    const auto devtools = dir.path / "alpha" / "devtools";
    // Each change is made while no server runs, so the next start has to find it by comparing with
    // what the last run left behind.
    struct Step {
        std::string what;
        std::function<void()> change;
        std::string alpha_build;
        bool alpha_bumped;
    };
    // A stamp moves whenever the outcome differs from the run just before. A failed build counts
    // as a change, and so does the recovery from it, even though step four restores exactly the
    // files of step two.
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
        // Each step is measured against the one before it and not against the first run; otherwise
        // the bump of step two would hide a missing one later.
        before = after;
    }
}

// Starts the server with its standard error going to `log`.
Result<DevServer> start_with_stderr(const harness::DevServerOptions& options, const std::filesystem::path& log) {
    const int saved = ::dup(2);
    // O_CLOEXEC covers only this descriptor; the copy that dup2 makes on 2 does not have the flag
    // and so survives into the server. O_TRUNC empties the log for each case, so the warning of
    // the first cannot be found in the second.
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
    ScratchDir dir = harness::make_temp_dir("devserver-listen");
    ASSERT_TRUE(harness::write_state(dir.path, harness::minimal_records()).ok());
    struct Case {
        std::string listen;
        bool warned;
    };
    // Port 0 lets the system pick a free port, so the cases cannot collide with other servers on
    // the machine.
    const std::vector<Case> cases = {{"0.0.0.0:0", true}, {"127.0.0.1:0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listen);
        harness::DevServerOptions options;
        options.data_dir = dir.path;
        options.extra_args = {"--listen", c.listen};
        const auto log = dir.path / "stderr.log";
        auto server = start_with_stderr(options, log);
        ASSERT_TRUE(server.ok()) << server.error().text();
        // The server is stopped before the log is read, so that everything it had to say has been
        // written.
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
    // These checks call the parser directly, with no server started, so the directory "d" need not
    // exist.
    auto given = devserver::parse_options({"--data", "d", "--min-client-version", "v1", "--server-version", "v2"});
    ASSERT_TRUE(given.ok()) << given.error().text();
    EXPECT_EQ(given->server_version, "v2");
    auto defaulted = devserver::parse_options({"--data", "d", "--min-client-version", "v1"});
    ASSERT_TRUE(defaulted.ok());
    EXPECT_EQ(defaulted->server_version, "v1");
    EXPECT_THAT(devserver::kUsage, HasSubstr("[--server-version V]"));
}

// The usage is asked for, not an error: it wins over everything else on the line.
TEST(ServerOptions, HelpAsksForTheUsage) {
    // None of these lines has --data, and the last one also holds an unknown option after --help;
    // each must still parse without an error.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {"--faults", "--help", "--bogus"}}) {
        auto options = devserver::parse_options(args);
        ASSERT_TRUE(options.ok()) << options.error().text();
        EXPECT_TRUE(options->help);
    }
    EXPECT_FALSE(devserver::parse_options({"--data", "d"})->help);
}

// A client that accepts zstd gets a manifest of many files compressed (it is mostly paths and
// hex digests): the same bytes once decoded. A small one goes as it is.
TEST(ManifestReply, GoesCompressedToAClientThatAcceptsZstd) {
    Started s = start(false, test_state());
    // The manifest comes from a finished build, so the start-up builds must be done before it is
    // asked for.
    wait_builds(s.server);
    const std::string target = "/api/playtests/alpha/manifest";
    auto accepting = client_headers("guest-token");
    // zstd stands second in the list, so the server has to search the header's whole value and not
    // just compare it or look at the first entry.
    accepting.emplace_back("Accept-Encoding", "gzip, zstd");
    auto small = testclient::request(s.endpoint, "GET", target, accepting, "");
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small->headers.count("content-encoding"), 0u);

    // Forty one-byte files add forty entries to the manifest while costing almost nothing to
    // write. Their contents are equal, but each path is listed separately.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(harness::write_file(s.dir.path / "data", "alpha/common/maps/map" + std::to_string(i) + ".dat", "m").ok());
    }
    // The new files enter the manifest through a rebuild, and the wait after it keeps the next two
    // requests from seeing the old, small manifest.
    ASSERT_TRUE(testclient::request(s.endpoint, "POST", "/api/admin/playtests/alpha/rebuild", client_headers("admin-token")).ok());
    wait_builds(s.server);
    auto plain = testclient::request(s.endpoint, "GET", target, client_headers("guest-token"), "");
    auto compressed = testclient::request(s.endpoint, "GET", target, accepting, "");
    ASSERT_TRUE(plain.ok() && compressed.ok());
    // This guards the test's own premise: if the manifest were still small, the missing
    // compression would point at the wrong cause.
    ASSERT_GE(plain->body.size(), 1024u);
    EXPECT_EQ(compressed->headers["content-encoding"], "zstd");
    EXPECT_LT(compressed->body.size(), plain->body.size());
    std::string decoded(plain->body.size(), '\0');
    // The buffer is exactly as large as the plain body. ZSTD_decompress returns the number of
    // bytes written, or an error code that is a huge number, so one comparison catches both a
    // wrong length and a damaged stream.
    EXPECT_EQ(ZSTD_decompress(decoded.data(), decoded.size(), compressed->body.data(), compressed->body.size()),
              plain->body.size());
    EXPECT_EQ(decoded, plain->body);
}

// ---- the content store ----

std::string random_text(std::size_t size) {
    std::mt19937 random(7);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xff);
    return out;
}

// A failed request is recorded as a test failure and yields an empty response, so the caller can
// go on. The HTTP status is not checked here; callers notice an error answer by its headers or
// body.
HttpResponse get(Started& s, const std::string& target, const std::string& token) {
    auto r = testclient::request(s.endpoint, "GET", target, client_headers(token));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : HttpResponse{};
}

// Every file a build serves lies in the store under its digest, a large one's chunk index beside
// it; the manifest reply names the store's URL, and a later build writes only what is new.
TEST(ContentStore, BuildsArePublishedByDigestOnceAndTheManifestNamesTheBase) {
    ScratchDir scratch("content-store");
    const std::filesystem::path store = scratch / "objects";
    Started s = start(false, test_state(), {}, {},
                      {"--content-store", store.string(), "--content-url", "http://127.0.0.1:9/store"});
    wait_builds(s.server);
    HttpResponse reply = get(s, "/api/playtests/alpha/manifest", "dev-token");
    // The URL was given without a final slash and comes back with one, so a client can append an
    // object's path to it directly.
    EXPECT_EQ(reply.headers["x-content-base"], "http://127.0.0.1:9/store/");
    const Json files = Json::parse(reply.body)["manifest"]["files"];
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(files.empty());
    std::map<std::string, std::filesystem::file_time_type> written;
    for (const Json& file : files) {
        const std::string digest = file["blake3"];
        // Objects are spread over directories named by the first two digits of their digest: one
        // starting with 8560 lies in the directory 85 under its full digest. Files with equal
        // content share a single object.
        const std::filesystem::path object = store / digest.substr(0, 2) / digest;
        EXPECT_EQ(hash_bytes(harness::read_file(object)), digest) << file["path"];
        written[digest] = std::filesystem::last_write_time(object);
    }

    // 3 MiB of random bytes make a file large enough to get a chunk index, and one that
    // compression cannot shrink.
    const std::string big = random_text(3 << 20);
    ASSERT_TRUE(harness::write_file(s.dir.path / "data", "alpha/common/big.bin", big).ok());
    auto rebuild = testclient::request(s.endpoint, "POST", "/api/admin/playtests/alpha/rebuild",
                                       client_headers("admin-token"));
    ASSERT_TRUE(rebuild.ok());
    wait_builds(s.server);
    const std::string digest = hash_bytes(big);
    EXPECT_EQ(harness::read_file(store / digest.substr(0, 2) / digest), big);
    // The index in the store must be byte for byte what the server's own chunk route returns, so a
    // client may take it from either place.
    EXPECT_EQ(harness::read_file(store / digest.substr(0, 2) / (digest + ".ptci")),
              get(s, "/api/playtests/alpha/chunks/" + digest, "dev-token").body);
    // An unchanged time stamp shows that the second build left the existing objects alone, where
    // comparing contents could not tell a rewrite from no write.
    for (const auto& [old, time] : written) {
        EXPECT_EQ(std::filesystem::last_write_time(store / old.substr(0, 2) / old), time) << "rewritten: " << old;
    }
    // Objects must appear under their final names only, with no temporary file left behind once
    // the builds are done.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(store)) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
    // A file that compression shrinks has a gzip sibling that unpacks to it (and a brotli one).
    const std::string object = (store / digest.substr(0, 2) / digest).string();
    EXPECT_FALSE(std::filesystem::exists(object + ".gz")) << "random bytes do not shrink";
    // A run of one repeated letter shrinks to almost nothing, so this file must get the compressed
    // siblings that the random one does not.
    const std::string text(200'000, 't');
    ASSERT_TRUE(harness::write_file(s.dir.path / "data", "alpha/common/notes.txt", text).ok());
    ASSERT_TRUE(testclient::request(s.endpoint, "POST", "/api/admin/playtests/alpha/rebuild",
                                    client_headers("admin-token")).ok());
    wait_builds(s.server);
    const std::string notes = (store / hash_bytes(text).substr(0, 2) / hash_bytes(text)).string();
    EXPECT_TRUE(std::filesystem::exists(notes + ".br"));
    // The shell reports the status of cmp, the last command in the pipe: 0 only if the unpacked
    // bytes equal the object. A missing .gz leaves cmp with empty input, which differs from the
    // 200,000 bytes and fails the check. Both tools must be on the path.
    EXPECT_EQ(std::system(("gzip -dc '" + notes + ".gz' | cmp -s - '" + notes + "'").c_str()), 0);

    // A server started without a content store must not send the header, so its clients have no
    // other place to fetch from.
    Started plain = start(false, test_state());
    wait_builds(plain.server);
    EXPECT_EQ(get(plain, "/api/playtests/alpha/manifest", "dev-token").headers.count("x-content-base"), 0u);
}


}  // namespace
}  // namespace brenmoor
