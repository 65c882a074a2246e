// The Discord login against the real dev server: its login page stands in for Discord, its
// fault mode supplies the failures.
#include "worker/login.hpp"

#include <chrono>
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
#include "testing/event_text.hpp"

namespace brenmoor {
namespace {

using testing_support::describe;

using harness::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct LoginFixture {
    harness::ScratchDir dir = harness::make_temp_dir("brenmoor-login");
    harness::DevServer server;
    SettingsHandle settings = std::make_shared<SharedSettings>();
    Receiver<BackendEvent> events;
    LoginContext login;

    LoginFixture() {
        harness::DevServerOptions options;
        options.data_dir = dir.path / "data";
        EXPECT_TRUE(harness::write_state(options.data_dir, harness::minimal_records()));
        auto started = harness::start_devserver(options);
        EXPECT_TRUE(started) << started.error().text();
        if (started) server = std::move(*started);
        settings->value.path = dir.path / "client.ini";
        settings->value.server_url = server.url;
        auto http = make_http_context(settings);
        EXPECT_TRUE(http) << http.error().text();
        if (http) login.http = *http;
        auto [sender, receiver] = make_channel<BackendEvent>();
        events = std::move(receiver);
        login.events = std::move(sender);
        login.reconnect_now = std::make_shared<std::atomic<bool>>(false);
        login.login_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    }

    // Starts an attempt the way the interface does: the next number, a thread of its own.
    std::jthread start() {
        // The number is captured by value while the counter stays shared: a second start() moves
        // the counter from 1 to 2, and the first attempt, still holding 1, can tell that it was
        // replaced.
        const std::uint64_t number = ++*login.login_generation;
        return std::jthread([c = login, number](std::stop_token stop) { run_login_attempt(c, number, stop); });
    }

    // Silence comes back as the text "(none)", so a test can expect it like an event; it then
    // costs the whole limit.
    std::string next(std::chrono::milliseconds limit = 5s) {
        auto e = events.recv_timeout(limit);
        return e ? describe(*e) : "(none)";
    }

    // Collects what is queued at this moment. Tests call it once their attempts have ended, when
    // nothing can be added behind it.
    std::vector<std::string> all() {
        std::vector<std::string> out;
        for (const auto& e : events.drain()) out.push_back(describe(e));
        return out;
    }

    // The authorize URL from the next event, which must be LoginStarted.
    std::string started_url() {
        const std::string prefix = "LoginStarted: ";
        const std::string e = next();
        // A wrong event is recorded as a failure and yields an empty address rather than a piece
        // of some other text.
        EXPECT_THAT(e, StartsWith(prefix + server.url + "/login/authorize?key="));
        return e.starts_with(prefix) ? e.substr(prefix.size()) : std::string();
    }

    // Presses a button on the login page as a browser would.
    void decide(const std::string& authorize_url, const std::string& action, std::uint64_t discord_id = 1) {
        // Opens the page before posting, as a person would, which also proves that the server
        // still knows the key. A failed ASSERT leaves only this helper; the calling test goes on.
        auto page = send_and_read(login.http, HttpRequest{HttpMethod::Get, authorize_url, {}, std::nullopt});
        ASSERT_TRUE(page) << page.error().text();
        ASSERT_THAT(page->body, HasSubstr("Log in"));
        const std::string key = authorize_url.substr(authorize_url.find("key=") + 4);
        HttpRequest post{HttpMethod::Post,
                         server.url + "/login/authorize",
                         {{"Content-Type", "application/x-www-form-urlencoded"}},
                         "key=" + key + "&discord_id=" + std::to_string(discord_id) + "&action=" + action};
        auto answer = send(login.http, post);
        ASSERT_TRUE(answer) << answer.error().text();
        ASSERT_EQ(answer->status, 200) << answer->body;
    }

    // The answer to a socket command carries "sockets", the number reached. Zero means that the
    // login socket is not open yet, and the tests repeat the command until it is.
    Json fault(const Json& command) {
        auto answer = harness::fault(server, command);
        EXPECT_TRUE(answer) << answer.error().text();
        return answer ? *answer : Json{};
    }

    // Takes the settings lock because a test may look while an attempt is still running on its own
    // thread.
    std::string token() {
        std::lock_guard lock(settings->mutex);
        return settings->value.session_token;
    }
};

TEST(Login, AllowedInTheBrowserStoresTheTokenAndCutsTheReconnectWaitShort) {
    LoginFixture f;
    auto attempt = f.start();
    const std::string url = f.started_url();
    f.decide(url, "allow", 2);
    EXPECT_EQ(f.next(), "LoggedIn");
    // LoggedIn can arrive before the thread is done. Joining first means that the flag, the token
    // and the file are checked in their final state.
    attempt.join();
    EXPECT_TRUE(f.login.reconnect_now->load());
    const std::string token = f.token();
    EXPECT_FALSE(token.empty());
    // The token must be in both places: in memory for this run and in the file for the next start.
    auto saved = load_settings(f.settings->value.path);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(saved->session_token, token);

    // The socket waited under the poll key, without a session token.
    auto log = harness::request_log(f.server);
    ASSERT_TRUE(log) << log.error().text();
    std::vector<Json> sockets;
    for (const auto& r : *log) {
        // The log also holds the start request and the browser's page and form requests, so only
        // the socket's entries are kept. Exactly one is expected: a login waits on one connection
        // and does not reopen it.
        if (r["target"].get<std::string>().starts_with("/api/ws")) sockets.push_back(r);
    }
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0]["target"], "/api/ws?login=" + url.substr(url.find("key=") + 4));
    EXPECT_FALSE(sockets[0]["headers"].contains("authorization"));
}

TEST(Login, DeniedInTheBrowserReportsTheServersText) {
    LoginFixture f;
    auto attempt = f.start();
    f.decide(f.started_url(), "deny");
    // The text comes from the server and is shown unchanged. A denial must leave no token and must
    // not hurry the reconnect.
    EXPECT_EQ(f.next(), "LoginFailed: The login was denied.");
    attempt.join();
    EXPECT_EQ(f.token(), "");
    EXPECT_FALSE(f.login.reconnect_now->load());
}

TEST(Login, OtherEventsOnTheLoginSocketAreIgnoredAndAFailureWithoutMessageSaysLoginFailed) {
    LoginFixture f;
    auto attempt = f.start();
    (void)f.started_url();
    // The socket opens right after LoginStarted; wait until the server has it.
    for (int i = 0; i < 50 && f.fault({{"cmd", "send_frame"}, {"login", true}, {"text", R"({"type":"access"})"}})["sockets"] == 0; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    // Three frames in a row: a valid event of another type, text that is no event, and a failure
    // without a message. Because the failure is sent last and yet is the first thing reported, the
    // two before it, and the "access" frame above, must have been passed over.
    f.fault({{"cmd", "send_frame"}, {"login", true}, {"text", R"({"type":"hello","username":"x","discord_id":9})"}});
    f.fault({{"cmd", "send_frame"}, {"login", true}, {"text", "not an event"}});
    f.fault({{"cmd", "send_frame"}, {"login", true}, {"text", R"({"type":"login","status":"failed"})"}});
    EXPECT_EQ(f.next(), "LoginFailed: Login failed.");
    attempt.join();
    EXPECT_TRUE(f.all().empty());
}

TEST(Login, SecondAttemptSilencesTheFirst) {
    LoginFixture f;
    auto first = f.start();
    const std::string first_url = f.started_url();
    // Raises the counter to 2, which makes the first attempt outdated although its thread and its
    // socket are still waiting.
    auto second = f.start();
    const std::string second_url = f.started_url();
    ASSERT_NE(first_url, second_url);

    // The first attempt's result arrives but is never reported, and no token is stored.
    f.decide(first_url, "allow", 3);
    // The first thread must end by itself. The wait of 1.5 seconds that follows then shows that it
    // reported nothing, while the second attempt is still open.
    first.join();
    EXPECT_EQ(f.next(1500ms), "(none)");
    EXPECT_EQ(f.token(), "");

    // The second attempt has its own key, so the decision on the first one leaves it usable.
    f.decide(second_url, "allow", 1);
    EXPECT_EQ(f.next(), "LoggedIn");
    second.join();
    EXPECT_TRUE(f.all().empty());
}

TEST(Login, CancelledBeforeTheStartReplySendsNothing) {
    LoginFixture f;
    // The attempt's number is no longer current by the time its start request returns.
    *f.login.login_generation = 2;
    // Runs on the test's own thread as attempt 1 while the counter says 2. Once the call returns,
    // no event can still be on its way.
    run_login_attempt(f.login, 1);
    EXPECT_TRUE(f.all().empty());
    auto log = harness::request_log(f.server);
    ASSERT_TRUE(log) << log.error().text();
    ASSERT_EQ(log->size(), 1u) << log->dump();  // the start request, and no socket
    EXPECT_EQ((*log)[0]["target"], "/api/login/start");
}

TEST(Login, CancelWhileWaitingEndsTheThread) {
    LoginFixture f;
    auto attempt = f.start();
    (void)f.started_url();
    // Cancelling is nothing more than raising the counter without starting a new attempt.
    ++*f.login.login_generation;
    // The wait looks at the generation four times a second; five seconds only guard a hang.
    const auto cancelled = Clock::now();
    attempt.join();
    EXPECT_LT(Clock::now() - cancelled, 5s);
    EXPECT_TRUE(f.all().empty());
}

TEST(Login, WaitEndsWithTheTimeOutText) {
    LoginFixture f;
    // Has to be set before start(), which copies the context into the thread; a later change would
    // not reach the attempt.
    f.login.options.wait_limit = 1500ms;
    // Timed from before the attempt starts: its socket opens later still, however late this
    // thread sees it.
    const auto before = Clock::now();
    auto attempt = f.start();
    (void)f.started_url();
    EXPECT_EQ(f.next(10s), "LoginFailed: The login timed out; start again.");
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(Clock::now() - before, 1500ms);
}

TEST(Login, LostConnectionWhileWaiting) {
    LoginFixture f;
    auto attempt = f.start();
    (void)f.started_url();
    // Repeats for up to five seconds, until the server reports a socket that it closed. The reason
    // given here must come back in brackets in the message.
    for (int i = 0; i < 50 && f.fault({{"cmd", "close_sockets"}, {"login", true}, {"reason", "going away"}})["sockets"] == 0; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(f.next(), "LoginFailed: Lost the connection while waiting for the login (going away).");
}

// The first three rows break the start request, the last three the socket's handshake. In both,
// status 426 means an update is required, and a body that cannot be decoded gives the version
// "unknown" instead of another kind of failure.
TEST(Login, FailuresOfTheStartRequestAndTheSocket) {
    struct Case {
        std::string name;
        Json fault;  // armed before the attempt
        std::string expected;
    };
    const std::string update = R"({"message":"update","server_version":"20990101-000000-new","download":"x"})";
    const Case cases[] = {
        {"start rejected",
         {{"cmd", "reply"}, {"path", "/api/login/start"}, {"status", 503}, {"body", "maintenance"}},
         "LoginFailed: Server rejected the request: 503 Service Unavailable: maintenance"},
        {"start outdated",
         {{"cmd", "reply"}, {"path", "/api/login/start"}, {"status", 426}, {"body", update}},
         "UpdateRequired: 20990101-000000-new"},
        {"start outdated, undecodable",
         {{"cmd", "reply"}, {"path", "/api/login/start"}, {"status", 426}, {"body", "old"}},
         "UpdateRequired: unknown"},
        {"socket refused",
         {{"cmd", "next_handshake"}, {"status", 401}, {"body", "unknown or expired login key"}},
         "LoginFailed: Cannot wait for the login: unknown or expired login key"},
        {"socket outdated",
         {{"cmd", "next_handshake"}, {"status", 426}, {"body", "old"}},
         "UpdateRequired: unknown"},
        {"socket fails otherwise",
         {{"cmd", "next_handshake"}, {"status", 500}, {"body", "boom"}},
         "LoginFailed: Cannot reach server: 500 Internal Server Error: boom"},
    };
    for (const auto& c : cases) {
        // A new server and channel for each row, so no armed fault or left-over event reaches the
        // next one.
        LoginFixture f;
        f.fault(c.fault);
        *f.login.login_generation = 1;
        run_login_attempt(f.login, 1);
        auto events = f.all();
        // The socket rows get past the start request and so report LoginStarted first; the start
        // rows do not. Dropping it lets one expected event fit both.
        if (!events.empty() && events.front().starts_with("LoginStarted: ")) events.erase(events.begin());
        EXPECT_THAT(events, ElementsAre(c.expected)) << c.name;
    }
}

TEST(Login, UndecodableStartReplyOrNoServerCannotReachIt) {
    LoginFixture f;
    // A successful status with a body that lacks the required fields: it counts as an unreachable
    // server, not as a rejected request.
    f.fault({{"cmd", "reply"}, {"path", "/api/login/start"}, {"status", 200}, {"body", "{}"}});
    *f.login.login_generation = 1;
    run_login_attempt(f.login, 1);
    auto events = f.all();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THAT(events[0], StartsWith("LoginFailed: Cannot reach server: decoding the response from " + f.server.url +
                                      "/api/login/start: "));

    // The same fixture goes on with its server stopped. The counter is still 1, so attempt 1 is
    // current again. Only the start of the message is compared, since the rest depends on the
    // system.
    ASSERT_TRUE(harness::stop_devserver(f.server));
    run_login_attempt(f.login, 1);
    events = f.all();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_THAT(events[0], StartsWith("LoginFailed: Cannot reach server: "));
}

TEST(Login, PollKeyTravelsPercentEncodedInTheSocketAddress) {
    LoginFixture f;
    // A key made of characters with a meaning in an address: a bare "&" would begin another
    // parameter and "#" would end the query. The space must become %20, not "+".
    const std::string start = R"({"poll_key":"a b&c=d/#?x","authorize_url":"http://127.0.0.1/authorize"})";
    f.fault({{"cmd", "reply"}, {"path", "/api/login/start"}, {"status", 200}, {"body", start}});
    *f.login.login_generation = 1;
    run_login_attempt(f.login, 1);
    auto log = harness::request_log(f.server);
    ASSERT_TRUE(log) << log.error().text();
    // Two entries, the start request and then the socket; the second one's target shows the key as
    // it was sent.
    ASSERT_EQ(log->size(), 2u) << log->dump();
    EXPECT_EQ((*log)[1]["target"], "/api/ws?login=a%20b%26c%3Dd%2F%23%3Fx");
}

TEST(Login, TokenThatCannotBeSavedStaysInMemory) {
    LoginFixture f;
    // client.ini cannot replace a folder that holds a file.
    ASSERT_TRUE(harness::write_file(f.dir.path / "blocked", "inside", "x"));
    // The settings are shared, so the attempt sees this path. No lock is needed, as no attempt is
    // running yet.
    f.settings->value.path = f.dir.path / "blocked";
    auto attempt = f.start();
    f.decide(f.started_url(), "allow", 1);
    const std::string failed = f.next();
    EXPECT_THAT(failed, StartsWith("LoginFailed: Logged in, but saving client.ini failed: "));
    attempt.join();
    // The login itself worked, so the token stays usable in this process even though the event is
    // a failure; the reconnect flag stays unset.
    EXPECT_FALSE(f.token().empty());
    EXPECT_FALSE(f.login.reconnect_now->load());
}

}  // namespace
}  // namespace brenmoor
