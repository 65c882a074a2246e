/*
 * Checks the HTTP layer through values alone: status lines, errors, built requests, JSON bodies
 * and decoded responses are compared as text or fields, and no request is sent. Settings reach
 * build_request through a context made by make_http_context, which shares the handle that
 * settings_with returns, so a test can change the token between two requests. Error tests compare
 * the full text, because context, status and body are joined into one message.
 */
#include "net/http.hpp"

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_info.hpp"

namespace brenmoor {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::AllOf;

TEST(StatusLine, StandardPhrasesAndUnknownCodes) {
    struct Case {
        std::uint16_t code;
        const char* text;
    };
    // The last four codes have no phrase: 299 and 420 lie inside the usual classes, 999 and 0
    // outside them. The number is still printed as it is, without padding, so 0 gives "0 <unknown
    // status code>".
    const Case cases[] = {
        {200, "200 OK"},
        {301, "301 Moved Permanently"},
        {308, "308 Permanent Redirect"},
        {400, "400 Bad Request"},
        {401, "401 Unauthorized"},
        {403, "403 Forbidden"},
        {404, "404 Not Found"},
        {418, "418 I'm a teapot"},
        {426, "426 Upgrade Required"},
        {429, "429 Too Many Requests"},
        {500, "500 Internal Server Error"},
        {502, "502 Bad Gateway"},
        {503, "503 Service Unavailable"},
        {511, "511 Network Authentication Required"},
        {299, "299 <unknown status code>"},
        {420, "420 <unknown status code>"},
        {999, "999 <unknown status code>"},
        {0, "0 <unknown status code>"},
    };
    for (const auto& c : cases) EXPECT_EQ(status_line(c.code), c.text);
}

TEST(HttpStatusError, CarriesCodeAndBodyAndTheFullText) {
    // An empty body still leaves the colon and space after the phrase, and the HTTP part is
    // present with an empty body rather than absent.
    const Error empty = http_status_error(500, "");
    EXPECT_EQ(empty.text(), "500 Internal Server Error: ");
    ASSERT_TRUE(empty.http.has_value());
    EXPECT_EQ(empty.http->code, 500);
    EXPECT_EQ(empty.http->body, "");

    // Context goes in front of the text but must keep the HTTP part, so a caller can still branch
    // on 403 after the error was wrapped.
    const Error forbidden = with_context(http_status_error(403, "administrators only"), "Save failed");
    EXPECT_EQ(forbidden.text(), "Save failed: 403 Forbidden: administrators only");
    ASSERT_TRUE(forbidden.http.has_value());
    EXPECT_EQ(forbidden.http->code, 403);
    EXPECT_EQ(forbidden.http->body, "administrators only");
}

SettingsHandle settings_with(std::string server_url, std::string token) {
    auto settings = std::make_shared<SharedSettings>();
    settings->value.server_url = std::move(server_url);
    settings->value.session_token = std::move(token);
    return settings;
}

TEST(BuildRequest, UrlVersionAndTokenHeaders) {
    auto http = make_http_context(settings_with("http://127.0.0.1:8080", "tok-123"));
    ASSERT_TRUE(http.ok()) << http.error().text();

    const HttpRequest with_token = build_request(*http, HttpMethod::Post, "/api/login/start");
    EXPECT_EQ(with_token.method, HttpMethod::Post);
    EXPECT_EQ(with_token.url, "http://127.0.0.1:8080/api/login/start");
    // ElementsAre fixes both the number and the order of the headers: the version first, then the
    // token.
    EXPECT_THAT(with_token.headers,
                ElementsAre(AllOf(Field(&HttpHeader::name, "X-Client-Version"),
                                  Field(&HttpHeader::value, std::string(CLIENT_VERSION))),
                            AllOf(Field(&HttpHeader::name, "Authorization"),
                                  Field(&HttpHeader::value, "Bearer tok-123"))));
    EXPECT_FALSE(with_token.body.has_value());

    // Changed through the context after it was made: the next request must read the token afresh,
    // and an empty one must give no Authorization header at all.
    http->settings->value.session_token.clear();
    const HttpRequest without = build_request(*http, HttpMethod::Get, "/api/playtests/alpha/manifest");
    EXPECT_EQ(without.url, "http://127.0.0.1:8080/api/playtests/alpha/manifest");
    EXPECT_THAT(without.headers, ElementsAre(Field(&HttpHeader::name, "X-Client-Version")));
}

TEST(BuildRequest, EmptyServerUrlMeansTheDefaultServer) {
    auto http = make_http_context(settings_with("", ""));
    ASSERT_TRUE(http.ok());
    EXPECT_EQ(build_request(*http, HttpMethod::Get, "/api/admin/releases").url,
              std::string(DEFAULT_SERVER_URL) + "/api/admin/releases");
}

TEST(JsonBody, SetsTheContentTypeOnce) {
    HttpRequest request;
    // The name differs from the expected one in case only. Header names ignore case, so the old
    // entry has to be replaced, not joined by a second.
    request.headers.push_back({"Content-Type", "text/plain"});
    SetStateRequest state;
    state.state = PlaytestState::Pending;
    request = with_json_body(std::move(request), state);
    EXPECT_EQ(request.body, "{\"state\":\"pending\"}");
    EXPECT_THAT(request.headers, ElementsAre(AllOf(Field(&HttpHeader::name, "content-type"),
                                                   Field(&HttpHeader::value, "application/json"))));
}

TEST(DecodeJson, NamesTheUrlAroundTheDecoderMessage) {
    const std::string url = "http://127.0.0.1:8080/api/admin/playtests";
    auto ok = decode_json<SavePlaytestResponse>(url, "{\"slug\":\"alpha\"}");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->slug, "alpha");

    auto missing = decode_json<SavePlaytestResponse>(url, "{}");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(),
              "decoding the response from http://127.0.0.1:8080/api/admin/playtests: missing field \"slug\"");

    auto not_json = decode_json<SavePlaytestResponse>(url, "<html>");
    ASSERT_FALSE(not_json.ok());
    // The chain runs from the outermost context inwards. For text that is not JSON only the
    // context is compared exactly; the parser's own wording stays open, as long as at least one
    // more entry follows.
    EXPECT_EQ(not_json.error().chain.front(),
              "decoding the response from http://127.0.0.1:8080/api/admin/playtests");
    EXPECT_GE(not_json.error().chain.size(), 2u);
}

TEST(HttpClientOptions, AnUnreadableCaFileIsReported) {
    HttpOptions options;
    // The path is checked when the client is made, so a bad CA file shows up before any request.
    options.extra_ca_file = "/nonexistent/ca.pem";
    auto client = make_http_client(options);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().text(), "reading the CA file /nonexistent/ca.pem: cannot open it");
}

}  // namespace
}  // namespace brenmoor
