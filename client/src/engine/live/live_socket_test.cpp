// The live socket's decisions: the URL mapping, what a refused handshake means and how a text
// frame is read.
#include "live/live_socket.hpp"

#include <string>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenmoor {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(LiveSocketUrl, MapsTheSchemeAndAppendsThePathAndQuery) {
    struct Case {
        std::string server_url;
        std::string query;
        std::string expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", "", "ws://127.0.0.1:8080/api/ws"},
        {"https://play.example.com", "", "wss://play.example.com/api/ws"},
        // The scheme is matched in any case, the rest stays as written.
        {"HTTPS://Play.Example.com/Base", "", "wss://Play.Example.com/Base/api/ws"},
        {"Http://host", "?login=k3y", "ws://host/api/ws?login=k3y"},
    };
    // The failure text is streamed only when the assertion fails, so url.error() is never called
    // on a result that holds a URL.
    for (const auto& c : cases) {
        auto url = live_socket_url(c.server_url, c.query);
        // ASSERT rather than EXPECT, because the next line dereferences the result and a failed
        // one holds no URL.
        ASSERT_TRUE(url) << c.server_url << ": " << url.error().text();
        EXPECT_EQ(*url, c.expected) << c.server_url;
    }
    for (const std::string bad : {"ftp://host", "host:8080", "", "wss://host", "https:/host"}) {
        auto url = live_socket_url(bad, "");
        ASSERT_FALSE(url) << bad;
        EXPECT_EQ(url.error().text(), "server URL must start with http:// or https://");
    }
}

TEST(LiveSocketUrl, SplitsHostPortAndTarget) {
    struct Case {
        std::string server_url;
        bool tls;
        std::string host, port, host_header, target;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", false, "127.0.0.1", "8080", "127.0.0.1:8080", "/api/ws"},
        {"https://example.com", true, "example.com", "443", "example.com", "/api/ws"},
        {"http://example.com/sub/dir", false, "example.com", "80", "example.com", "/sub/dir/api/ws"},
        {"https://[::1]:9443", true, "::1", "9443", "[::1]:9443", "/api/ws"},
        {"http://[::1]", false, "::1", "80", "[::1]", "/api/ws"},
    };
    for (const auto& c : cases) {
        auto target = live_target(c.server_url, "");
        ASSERT_TRUE(target) << c.server_url << ": " << target.error().text();
        EXPECT_EQ(target->tls, c.tls) << c.server_url;
        EXPECT_EQ(target->host, c.host) << c.server_url;
        EXPECT_EQ(target->port, c.port) << c.server_url;
        EXPECT_EQ(target->host_header, c.host_header) << c.server_url;
        EXPECT_EQ(target->target, c.target) << c.server_url;
    }
    // These all have an accepted scheme, so the failure must come from splitting the host: none at
    // all, none before a port, a bracket never closed, and text other than a port after the
    // closing bracket.
    for (const std::string bad : {"http://", "https://:443", "http://[::1", "http://[::1]x"}) {
        EXPECT_FALSE(live_target(bad, "")) << bad;
    }
}

TEST(LiveHandshake, StatusDecidesTheFailureKind) {
    // 401 and 403: refused with the body as text, invalid UTF-8 replaced.
    for (const unsigned status : {401u, 403u}) {
        auto failure = handshake_failure(status, "banned");
        // std::get throws on the wrong alternative, so the kind is asserted first and a mismatch
        // is reported with its status.
        ASSERT_TRUE(std::holds_alternative<live::Refused>(failure)) << status;
        EXPECT_EQ(std::get<live::Refused>(failure).reason, "banned");
    }
    // The byte 0xff never occurs in valid UTF-8, and EF BF BD is the encoding of the replacement
    // character U+FFFD. The space after each escape ends it: a "b" directly behind would be read
    // as another hex digit.
    EXPECT_EQ(std::get<live::Refused>(handshake_failure(401, "bad \xff byte")).reason, "bad \xEF\xBF\xBD byte");

    // 426: the server's version, or "unknown" when the body is not an UpdateRequired.
    struct Case {
        std::string body;
        std::string version;
    };
    // The third body is valid JSON but lacks server_version, so parsing alone is not enough to
    // give a version.
    const Case outdated[] = {
        {R"({"message":"update","server_version":"20260101-000000-abc","download":"x"})", "20260101-000000-abc"},
        {"please update", "unknown"},
        {R"({"message":"update"})", "unknown"},
        {"", "unknown"},
    };
    for (const auto& c : outdated) {
        auto failure = handshake_failure(426, c.body);
        ASSERT_TRUE(std::holds_alternative<live::Outdated>(failure)) << c.body;
        EXPECT_EQ(std::get<live::Outdated>(failure).server_version, c.version) << c.body;
    }

    // Anything else: the status and body in the form of a server rejection.
    auto other = handshake_failure(500, "boom");
    ASSERT_TRUE(std::holds_alternative<live::Failed>(other));
    EXPECT_EQ(std::get<live::Failed>(other).error.text(), "500 Internal Server Error: boom");
    // A successful status is still a failure here, because the server answered without upgrading
    // the connection. The empty body leaves the text ending in a colon and a space.
    EXPECT_EQ(std::get<live::Failed>(handshake_failure(200, "")).error.text(), "200 OK: ");
}

TEST(LiveRead, TextFrameDecodesOrIsSkippedWithADiagnostic) {
    auto event = decode_live_text(R"({"type":"access"})");
    ASSERT_TRUE(std::holds_alternative<ServerEvent>(event));
    // Two variants are nested: the read holds a ServerEvent, which in turn holds the AccessEvent.
    EXPECT_TRUE(std::holds_alternative<AccessEvent>(std::get<ServerEvent>(event)));

    // The inputs fail at different depths: text that is not JSON, an unknown type, no type at all,
    // and a hello carrying just a username.
    for (const std::string bad : {"not json", R"({"type":"weather"})", R"({"role":"Guest"})",
                                  R"({"type":"hello","username":"x"})"}) {
        ::testing::internal::CaptureStderr();
        auto read = decode_live_text(bad);
        // Taking the text also ends the capture, which must happen in each round before the next
        // one starts its own.
        const std::string diagnostics = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(std::holds_alternative<live::Nothing>(read)) << bad;
        EXPECT_THAT(diagnostics, StartsWith("[ws] ignoring unreadable message: ")) << bad;
        // The input can be expected back unchanged because each one is under 120 bytes and has no
        // control byte or backslash. A new input that breaks this needs its escaped or cut form
        // here.
        EXPECT_THAT(diagnostics, HasSubstr(": " + bad + "\n")) << bad;
    }
}

TEST(LiveRead, UnreadableMessageShowsAShortEscapedExcerptAndNeverALoginMessage) {
    const Error error = make_error("bad");
    struct Case {
        std::string text;
        std::string line;
    };
    // A backslash is escaped too, as \x5c, so an escape in the line can't be confused with the
    // same characters in the message. Of 200 bytes, 120 are shown and an ellipsis marks the cut.
    // The fifth text breaks off in mid-object and names its type after the token, so recognising a
    // login message can't depend on the JSON parsing or on the order of keys.
    const Case cases[] = {
        {"short", "[ws] ignoring unreadable message: bad: short\n"},
        {"a\nb\x1b[2Jc\\", "[ws] ignoring unreadable message: bad: a\\x0ab\\x1b[2Jc\\x5c\n"},
        {std::string(200, 'x'), "[ws] ignoring unreadable message: bad: " + std::string(kShownMessageBytes, 'x') + "…\n"},
        {R"({"type":"login","status":"success","token":"secret-token"})", "[ws] ignoring unreadable message: bad\n"},
        {R"({"token":"secret-token","type":"login","status":)", "[ws] ignoring unreadable message: bad\n"},
        {R"({"type":"hello","username":7})", "[ws] ignoring unreadable message: bad: {\"type\":\"hello\",\"username\":7}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(unreadable_message_line(c.text, error), c.line) << c.text;
}

}  // namespace
}  // namespace brenmoor
