// A session token that cannot travel in a header never leaves the client: every way of sending
// refuses it before connecting, and the dev server's request log stays empty.
#include "net/http.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace brenmoor {
namespace {

TEST(SessionTokenAgainstDevServer, BadTokensAreRefusedBeforeAnythingIsSent) {
    harness::ScratchDir dir = harness::make_temp_dir("session-token");
    // The state and the client file are written first because the server is given both paths when
    // it starts.
    ASSERT_TRUE(harness::write_state(dir.path / "data", harness::minimal_records()).ok());
    ASSERT_TRUE(harness::write_file(dir.path, "brenmoor.exe", "new client").ok());
    harness::DevServerOptions options;
    options.data_dir = dir.path / "data";
    options.client_download = dir.path / "brenmoor.exe";
    auto server = harness::start_devserver(options);
    ASSERT_TRUE(server.ok()) << server.error().text();

    struct Case {
        std::string token;
        const char* problem;
    };
    // The tokens are `std::string` with an explicit length where needed: built from a plain
    // literal, the third would end before its NUL, while 12 counts the 11 letters of `guest-token`
    // and the NUL itself. The first token holds both a carriage return and a line feed, and the
    // message names the one that comes first.
    const Case cases[] = {
        {"guest-token\r\nX-Injected: 1", "it contains a carriage return"},
        {"guest-token\n", "it contains a line feed"},
        {std::string("guest-token\0", 12), "it contains a NUL byte"},
        {"guest\x01token", "it contains a control character"},
        {"guest-t\xc3\xb6ken", "it contains a byte outside ASCII"},
    };
    // The context is built once and the loop then changes the token in these shared settings, so
    // the test depends on requests seeing the current value.
    auto settings = std::make_shared<SharedSettings>();
    settings->value.server_url = server->url;
    auto http = make_http_context(settings);
    ASSERT_TRUE(http.ok()) << http.error().text();
    // Both callbacks accept everything, so a failed stream cannot come from the sink.
    const StreamSink sink{[](const StreamHead&) -> Status { return Ok{}; },
                          [](std::string_view) -> Status { return Ok{}; }, {}};

    for (const auto& c : cases) {
        settings->value.session_token = c.token;
        const std::string expected = std::string("session token is not a valid header: ") + c.problem;
        auto read = send_and_read(*http, build_request(*http, HttpMethod::Get, "/api/admin/releases"));
        auto posted = send(*http, build_request(*http, HttpMethod::Post, "/api/playtests/alpha/started"));
        auto streamed = send_streaming(*http, build_request(*http, HttpMethod::Get, "/download/brenmoor"), sink);
        // Stops here if any way of sending succeeded, since the lines below read the error of all
        // three.
        ASSERT_FALSE(read.ok() || posted.ok() || streamed.ok()) << c.problem;
        EXPECT_EQ(read.error().text(), expected);
        EXPECT_EQ(posted.error().text(), expected);
        EXPECT_EQ(streamed.error().text(), expected);
        // Every token begins with `guest`, and the three messages equal `expected`, so this one
        // search shows that none repeats the token.
        EXPECT_EQ(expected.find("guest"), std::string::npos);
    }
    auto log = harness::request_log(*server);
    ASSERT_TRUE(log.ok()) << log.error().text();
    EXPECT_TRUE(log->empty()) << log->dump();

    // The same client sends once the token is fit again.
    settings->value.session_token = "guest-token";
    auto fine = send(*http, build_request(*http, HttpMethod::Get, "/api/admin/releases"));
    ASSERT_TRUE(fine.ok()) << fine.error().text();
    log = harness::request_log(*server);
    ASSERT_TRUE(log.ok());
    // Exactly one entry also shows that the server does record requests, which gives the empty log
    // above its meaning, and that reading the log adds nothing to it.
    EXPECT_EQ(log->size(), 1u);
}

}  // namespace
}  // namespace brenmoor
