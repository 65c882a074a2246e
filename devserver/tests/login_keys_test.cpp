// Login keys expire after 15 minutes wherever they are used, not only when the next login
// starts. Runs the handlers in-process with keys created long ago.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "server.hpp"

namespace brenmoor::devserver {
namespace {

// Carries only a method and a target, with no token or version header, so what the handlers decide
// rests on the key in the query.
HttpRequest get(const std::string& target) {
    HttpRequest r;
    r.method = "GET";
    r.target = target;
    return r;
}

// Turns the handshake decision into one status number: an accepted socket counts as 101, the
// WebSocket upgrade status, and a refusal gives the status of its TextReply. A variant holding
// anything else would make std::get throw and fail the test.
unsigned handshake_status(Server& server, const std::string& key) {
    const auto decision = decide_handshake(server, get("/api/ws?login=" + key));
    if (std::holds_alternative<AcceptLive>(decision)) return 101;
    return std::get<TextReply>(decision).status;
}

// A page reply that is not a TextReply makes std::get throw, which also fails the test.
unsigned page_status(Server& server, const std::string& key) {
    const Reply reply = handle_http(server, get("/login/authorize?key=" + key));
    return std::get<TextReply>(reply).status;
}

TEST(LoginKeys, AKeyOlderThanFifteenMinutesIsRefusedEverywhere) {
    struct Case {
        std::uint64_t age;  // seconds
        unsigned handshake;
        unsigned page;
    };
    // The limit is 900 seconds. The cases at 895 and 905 stay five seconds clear of it, so a clock
    // tick between creating the key and using it does not flip the result.
    const std::vector<Case> cases = {
        {0, 101, 200},
        {15 * 60 - 5, 101, 200},
        {15 * 60 + 5, 401, 404},
        {24 * 3600, 401, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        // A new server for each case, so a key dropped in one case cannot affect the next.
        Server server;
        server.logins["k"] = PendingLogin{unix_now() - c.age, std::nullopt};
        // The page is asked first, on the same server, so a valid key must survive being viewed
        // for the handshake to still give 101.
        EXPECT_EQ(page_status(server, "k"), c.page);
        EXPECT_EQ(handshake_status(server, "k"), c.handshake);
    }
}

TEST(LoginKeys, AnExpiredKeyIsRefusedWithTheUsualText) {
    Server server;
    server.logins["k"] = PendingLogin{unix_now() - 20 * 60, std::nullopt};
    const auto decision = decide_handshake(server, get("/api/ws?login=k"));
    ASSERT_TRUE(std::holds_alternative<TextReply>(decision));
    EXPECT_EQ(std::get<TextReply>(decision).body, "unknown or expired login key");
    // The refusal must also remove the expired entry, not just leave it unusable.
    EXPECT_TRUE(server.logins.empty());
}

}  // namespace
}  // namespace brenmoor::devserver
