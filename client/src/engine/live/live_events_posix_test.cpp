// The live event thread against the real dev server (WebSocket and WSS over real sockets): its
// connection texts, pauses, token handling and reading, with failures from the fault mode.
#include "live/live_events.hpp"
#include "worker/worker.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"
#include "messages/channel.hpp"
#include "net/http.hpp"
#include "net/session_token.hpp"
#include "testing/eventually.hpp"
#include "worker/worker.hpp"
#include "testing/event_text.hpp"

namespace brenmoor {
namespace {

using testing_support::describe;

using testing_support::eventually;

namespace fs = std::filesystem;
using harness::Json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A dev server, a client.ini of its own and the live thread's channel and flags.
struct LiveFixture {
    harness::ScratchDir dir = harness::make_temp_dir("brenmoor-live");
    harness::DevServer server;
    SettingsHandle settings = std::make_shared<SharedSettings>();
    Receiver<BackendEvent> events;
    LiveContext context;
    std::optional<std::jthread> thread;

    explicit LiveFixture(bool tls = false, bool trust_test_ca = true) {
        harness::DevServerOptions options;
        options.data_dir = dir.path / "data";
        if (tls) {
            fs::create_directories(dir.path / "certs");
            auto certs = harness::make_test_certs(dir.path / "certs");
            EXPECT_TRUE(certs) << certs.error().text();
            if (certs) options.tls = *certs;
            if (certs && trust_test_ca) context.options.extra_ca_file = certs->ca_cert;
        }
        EXPECT_TRUE(harness::write_state(options.data_dir, harness::minimal_records()));
        auto started = harness::start_devserver(options);
        EXPECT_TRUE(started) << started.error().text();
        if (started) server = std::move(*started);
        settings->value.path = dir.path / "client.ini";
        settings->value.server_url = server.url;
        auto [sender, receiver] = make_channel<BackendEvent>();
        events = std::move(receiver);
        context.report = live_report_to(sender);
        context.settings = settings;
        context.reconnect_now = std::make_shared<std::atomic<bool>>(false);
        context.refresh_requested = std::make_shared<std::atomic<bool>>(false);
    }

    // Changes only the settings in memory, under the mutex because the live thread reads them at
    // the same time; client.ini is not written.
    void set_token(const std::string& token) {
        std::lock_guard lock(settings->mutex);
        settings->value.session_token = token;
    }
    std::string token() {
        std::lock_guard lock(settings->mutex);
        return settings->value.session_token;
    }

    void start() {
        // The thread gets a copy of the context, but the flags and settings in it are shared
        // pointers, so a test still reaches the ones in use.
        thread.emplace([c = context](std::stop_token stop) { run_live_events(c, stop); });
    }

    // The next event, described; "(none)" when nothing arrives in time.
    std::string next(std::chrono::milliseconds limit = 5s) {
        auto e = events.recv_timeout(limit);
        return e ? describe(*e) : "(none)";
    }

    // Skips events until one described as `wanted` arrives; false when it does not in time.
    bool skip_until(const std::string& wanted, std::chrono::milliseconds limit = 5s) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            // Each wait gets only what is left of the limit, so a stream of other events cannot
            // stretch it. Skipped events and the match are used up.
            auto e = events.recv_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
            if (e && describe(*e) == wanted) return true;
        }
        return false;
    }

    Json fault(const Json& command) {
        auto answer = harness::fault(server, command);
        EXPECT_TRUE(answer) << answer.error().text();
        return answer ? *answer : Json{};
    }

    // Requests on /api/ws since the last call.
    std::vector<Json> socket_requests() {
        auto log = harness::request_log(server, true);
        EXPECT_TRUE(log) << log.error().text();
        std::vector<Json> out;
        if (!log) return out;
        for (const auto& r : *log) {
            if (r["target"].get<std::string>().starts_with("/api/ws")) out.push_back(r);
        }
        return out;
    }

    // A failed ASSERT leaves only this helper, not the calling test. The access event that follows
    // the hello stays in the channel, so callers that need a clear channel skip ahead first.
    void connect_as_guest() {
        set_token("guest-token");
        start();
        ASSERT_EQ(next(), "Connection: Connecting…");
        ASSERT_EQ(next(), "Connection: Connected");
        ASSERT_EQ(next(), "Server: hello guest");
    }
};

TEST(LiveEvents, NoTokenMeansNoAttemptUntilOneIsStored) {
    LiveFixture f;
    f.start();
    EXPECT_EQ(f.next(1500ms), "(none)");
    EXPECT_TRUE(f.socket_requests().empty());

    f.set_token("guest-token");
    EXPECT_EQ(f.next(), "Connection: Connecting…");
    EXPECT_EQ(f.next(), "Connection: Connected");
    EXPECT_EQ(f.next(), "Server: hello guest");
    EXPECT_EQ(f.next(), "Server: access Guest -");

    // The earlier call emptied the log, so this one request is the connection made after the token
    // was stored.
    const auto requests = f.socket_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["target"], "/api/ws");
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer guest-token");
    EXPECT_FALSE(requests[0]["headers"].value("x-client-version", "").empty());
}

TEST(LiveEvents, CloseWithAReasonReconnectsAfterThreeSeconds) {
    LiveFixture f;
    f.connect_as_guest();
    // The loss comes after the close is asked for, and the next attempt three seconds after the
    // loss: timed from the close, whenever this thread gets to see the events.
    const auto closed = Clock::now();
    EXPECT_EQ(f.fault({{"cmd", "close_sockets"}, {"code", 1012}, {"reason", "maintenance"}})["sockets"], 1);
    ASSERT_TRUE(f.skip_until("Connection: Connection lost (maintenance); reconnecting…"));
    EXPECT_EQ(f.next(10s), "Connection: Connecting…");
    EXPECT_GE(Clock::now() - closed, 3s);
    EXPECT_EQ(f.next(), "Connection: Connected");
    EXPECT_EQ(f.next(), "Server: hello guest");
}

TEST(LiveEvents, CloseWithoutAReasonSaysTheServerClosedIt) {
    LiveFixture f;
    f.connect_as_guest();
    f.fault({{"cmd", "close_sockets"}});
    EXPECT_TRUE(f.skip_until("Connection: Connection lost (connection closed by the server); reconnecting…"));
    // A reconnect wait (three seconds) is cut short by reconnect_now.
    f.context.reconnect_now->store(true);
    // The limit lies below the three-second pause, so the event can only come in time if the flag
    // ended the pause.
    EXPECT_EQ(f.next(2500ms), "Connection: Connecting…");
}

TEST(LiveEvents, RefusedHandshakeClearsTheStoredTokenAndSaysWhy) {
    LiveFixture f;
    // Armed before the token is stored, so the first handshake meets it.
    f.fault({{"cmd", "next_handshake"}, {"status", 403}, {"body", "banned"}});
    f.set_token("guest-token");
    f.start();
    EXPECT_EQ(f.next(), "Connection: Connecting…");
    EXPECT_EQ(f.next(), "LoggedOut: Please log in again (banned).");
    // No waiting needed: the token is cleared before the report is sent.
    EXPECT_EQ(f.token(), "");
    // Reads the file again to show that the clearing was saved and not just done in memory.
    auto saved = load_settings(f.settings->value.path);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(saved->session_token, "");
    // Idle again: no further attempt without a token.
    EXPECT_EQ(f.next(1500ms), "(none)");
}

TEST(LiveEvents, TokenStoredMeanwhileIsKeptWhenTheOldOneIsRefused) {
    // Only the refused token is cleared, never one a login stored in the meantime.
    auto settings = std::make_shared<SharedSettings>();
    harness::ScratchDir dir = harness::make_temp_dir("brenmoor-live-token");
    settings->value.path = dir.path / "client.ini";
    settings->value.session_token = "new-token";
    clear_token_if_unchanged(settings, "old-token");
    EXPECT_EQ(settings->value.session_token, "new-token");
    EXPECT_FALSE(fs::exists(settings->value.path));
    clear_token_if_unchanged(settings, "new-token");
    EXPECT_EQ(settings->value.session_token, "");
    EXPECT_TRUE(fs::exists(settings->value.path));
}

TEST(LiveEvents, OutdatedClientWithAnUndecodableBodyGetsUnknown) {
    LiveFixture f;
    f.fault({{"cmd", "next_handshake"}, {"status", 426}, {"body", "<html>too old</html>"}});
    f.set_token("guest-token");
    f.start();
    EXPECT_EQ(f.next(), "Connection: Connecting…");
    // HTML does not decode as an update message, so handshake_failure falls back to "unknown".
    EXPECT_EQ(f.next(), "UpdateRequired: unknown");
    // The 30-second pause, cut short.
    EXPECT_EQ(f.next(1s), "(none)");
    f.context.reconnect_now->store(true);
    EXPECT_EQ(f.next(), "Connection: Connecting…");
    // The token survived the 426, or this attempt would not happen.
    EXPECT_EQ(f.next(), "Connection: Connected");
}

TEST(LiveEvents, OutdatedClientGetsTheServersVersion) {
    LiveFixture f;
    f.fault({{"cmd", "next_handshake"},
             {"status", 426},
             {"body", R"({"message":"update","server_version":"20990101-000000-new","download":"x"})"}});
    f.set_token("guest-token");
    f.start();
    EXPECT_EQ(f.next(), "Connection: Connecting…");
    EXPECT_EQ(f.next(), "UpdateRequired: 20990101-000000-new");
}

TEST(LiveEvents, OtherFailuresSayTheServerCannotBeReached) {
    LiveFixture f;
    f.fault({{"cmd", "next_handshake"}, {"status", 503}, {"body", "busy"}});
    f.set_token("guest-token");
    f.start();
    EXPECT_EQ(f.next(), "Connection: Connecting…");
    // 503 is neither a refusal nor an outdated client, so it becomes Failed: status, its name and
    // the body, behind the fixed prefix.
    EXPECT_EQ(f.next(), "Connection: Cannot reach server: 503 Service Unavailable: busy");
    // The 5-second pause (3 s of it watched: this thread may see the failure late).
    EXPECT_EQ(f.next(3s), "(none)");
    EXPECT_EQ(f.next(), "Connection: Connecting…");
    EXPECT_EQ(f.next(), "Connection: Connected");
}

TEST(LiveEvents, UnreadableFrameIsSkippedAndTheConnectionStaysUp) {
    LiveFixture f;
    f.connect_as_guest();
    ASSERT_TRUE(f.skip_until("Server: event 2"));  // the first playtests list
    ::testing::internal::CaptureStderr();
    f.fault({{"cmd", "send_frame"}, {"text", R"({"type":"access","role":7})"}});
    f.fault({{"cmd", "send_frame"}, {"text", R"({"type":"access","role":"Tester"})"}});
    // One thread reads the frames in order, so once this event is here the bad frame has been
    // dealt with and its line can be collected. No "Connection lost" came in between.
    EXPECT_EQ(f.next(), "Server: access Tester -");
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(diagnostics, HasSubstr("[ws] ignoring unreadable message: "));
    EXPECT_THAT(diagnostics, HasSubstr(R"(: {"type":"access","role":7})"));
    EXPECT_EQ(f.next(1s), "(none)");
}

TEST(LiveEvents, StalledFrameArrivesWhole) {
    LiveFixture f;
    f.connect_as_guest();
    ASSERT_TRUE(f.skip_until("Server: event 2"));
    // Long enough for a two-byte length, paused well beyond the one-second read tick.
    const std::string denied(300, 'd');
    const std::string text = Json{{"type", "access"}, {"role", "Guest"}, {"denied", denied}}.dump();
    EXPECT_EQ(f.fault({{"cmd", "send_frame"}, {"text", text}, {"stall_ms", 2500}})["sockets"], 1);
    // Longer than one read tick and shorter than the stall: a pause inside a frame must neither
    // yield an event nor count as a loss.
    EXPECT_EQ(f.next(1500ms), "(none)");
    EXPECT_EQ(f.next(), "Server: access Guest " + denied);
    // The stream is still in step.
    f.fault({{"cmd", "send_frame"}, {"text", R"({"type":"access"})"}});
    EXPECT_EQ(f.next(), "Server: access - -");
}

TEST(LiveEvents, RefreshAskedWhileDisconnectedGoesOutAfterTheNextConnection) {
    LiveFixture f;
    f.context.refresh_requested->store(true);
    f.start();
    EXPECT_EQ(f.next(700ms), "(none)");
    EXPECT_TRUE(f.context.refresh_requested->load());  // still pending
    f.set_token("guest-token");
    EXPECT_EQ(f.next(), "Connection: Connecting…");
    EXPECT_EQ(f.next(), "Connection: Connected");
    // The server answers a refresh with the user's access, after the first events.
    EXPECT_TRUE(f.skip_until("Server: access Guest -"));
    // The first match is the access event sent on connecting and was used up above, so this one
    // has to be the answer to the refresh.
    EXPECT_TRUE(f.skip_until("Server: access Guest -", 3s));
    EXPECT_FALSE(f.context.refresh_requested->load());
}

// The connection looks at the token between reads, four times a second.
TEST(LiveEvents, TokenChangeDropsTheConnection) {
    LiveFixture f;
    f.connect_as_guest();
    f.set_token("dev-token");
    // No loss is reported and no pause follows when the token changes: the loop closes the socket
    // and connects again with the new token.
    ASSERT_TRUE(f.skip_until("Connection: Connecting…"));
    EXPECT_EQ(f.next(), "Connection: Connected");
    EXPECT_EQ(f.next(), "Server: hello dev");

    // Logging out: the socket closes and the thread goes idle.
    f.set_token("");
    // Polled, because the live thread closes the socket only when it next looks at the token.
    EXPECT_TRUE(eventually([&] { return f.fault({{"cmd", "count_sockets"}})["sockets"] == 0; }));
    // A wanted logout is silent: what is left in the channel may only be server events, neither a
    // loss nor a LoggedOut.
    for (const auto& e : f.events.drain()) EXPECT_THAT(describe(e), StartsWith("Server: ")) << describe(e);
    EXPECT_EQ(f.next(1500ms), "(none)");
}

TEST(LiveEvents, LoggedOutEventClearsTheTokenAndGoesIdle) {
    LiveFixture f;
    f.connect_as_guest();
    f.fault({{"cmd", "send_frame"}, {"text", R"({"type":"logged_out","reason":"session revoked"})"}});
    ASSERT_TRUE(f.skip_until("LoggedOut: Please log in again (session revoked)."));
    EXPECT_EQ(f.token(), "");
    EXPECT_EQ(f.next(1500ms), "(none)");
}

TEST(LiveEvents, TokenThatCannotBeAHeaderIsRefusedLikeTheHttpClientDoes) {
    // Put into a header as it stands, the line break would start a second header.
    const std::string token = "guest-token\r\nX-Injected: yes";
    LiveFixture f;
    f.set_token(token);
    f.start();
    EXPECT_EQ(f.next(), "Connection: Connecting…");
    const std::string shown = f.next();
    // The outcome is Failed, not Refused, hence this wording and no LoggedOut.
    EXPECT_EQ(shown, "Connection: Cannot reach server: session token is not a valid header: it contains a carriage return");

    auto http = make_http_context(f.settings);
    ASSERT_TRUE(http) << http.error().text();
    // The same token through the HTTP client must end in the same error text, so both paths word
    // the refusal alike.
    auto reply = send_and_read(*http, build_request(*http, HttpMethod::Get, "/api/playtests"));
    ASSERT_FALSE(reply);
    EXPECT_EQ("Connection: Cannot reach server: " + reply.error().text(), shown);
    // The message names the forbidden character but keeps the token itself out of the text shown.
    EXPECT_THAT(shown, Not(HasSubstr("guest-token")));
    auto log = harness::request_log(f.server);
    ASSERT_TRUE(log) << log.error().text();
    EXPECT_TRUE(log->empty()) << log->dump();
}

TEST(LiveEvents, SecureSocketVerifiesTheServerCertificate) {
    {
        // The inner block ends the first fixture, its thread and server included, before the
        // second one starts.
        LiveFixture f(/*tls=*/true);
        ASSERT_THAT(f.server.url, StartsWith("https://"));
        f.connect_as_guest();
    }
    LiveFixture untrusted(/*tls=*/true, /*trust_test_ca=*/false);
    untrusted.set_token("guest-token");
    untrusted.start();
    EXPECT_EQ(untrusted.next(), "Connection: Connecting…");
    const std::string failure = untrusted.next();
    EXPECT_THAT(failure, StartsWith("Connection: Cannot reach server: TLS handshake with 127.0.0.1:"));
    EXPECT_THAT(failure, HasSubstr("certificate verify failed"));
}

TEST(LiveEvents, StartBackendRunsTheLiveThreadWithTheSharedFlags) {
    LiveFixture f;
    f.set_token("guest-token");
    auto backend = start_backend(f.settings, LibraryLocation{f.dir.path / "client", {}}, std::nullopt);
    ASSERT_TRUE(backend) << backend.error().text();
    // The live thread's events; the worker sends the library at its start, in between.
    auto next = [&] {
        auto e = backend->handles.events.recv_timeout(5s);
        while (e && (std::holds_alternative<event::Library>(*e) || std::holds_alternative<event::PlaytestFolder>(*e))) {
            e = backend->handles.events.recv_timeout(5s);
        }
        return e ? describe(*e) : std::string("(none)");
    };
    EXPECT_EQ(next(), "Connection: Connecting…");
    EXPECT_EQ(next(), "Connection: Connected");
    EXPECT_EQ(next(), "Server: hello guest");
    EXPECT_EQ(next(), "Server: access Guest -");
    backend->handles.refresh_requested->store(true);
    std::string answered;
    for (int i = 0; i < 10 && answered != "Server: access Guest -"; ++i) answered = next();
    EXPECT_EQ(answered, "Server: access Guest -");

    // Dropping the backend stops and joins its threads: the stop wakes the live thread's read.
    backend = make_error("dropped");
    EXPECT_TRUE(eventually([&] { return f.fault({{"cmd", "count_sockets"}})["sockets"] == 0; }));
}

TEST(LiveEvents, StopEndsTheThreadPromptlyWhileConnected) {
    LiveFixture f;
    f.connect_as_guest();
    // The stop wakes the read at once; the close frame's wait (a second at most) is all that is
    // left. Five seconds only guards against a hang.
    const auto asked = Clock::now();
    // Destroying the jthread requests the stop and joins, so the time measured covers the whole
    // shutdown.
    f.thread.reset();
    EXPECT_LT(Clock::now() - asked, 5s);
}

}  // namespace
}  // namespace brenmoor
