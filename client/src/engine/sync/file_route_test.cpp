// Which content bases a manifest reply may name, and the requests made of one.
#include "sync/file_route.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brenmoor {
namespace {

TEST(ContentBase, OnlyAPlainHttpUrlEndingInASlashIsTaken) {
    struct Case {
        std::optional<std::string> header;
        bool taken;
    };
    // Nearly every refused URL ends in "/", so that it fails by the rule it is there for and not
    // by the slash rule. The long one has 20 + 2000 + 1 = 2021 bytes, over the limit of 2000.
    const Case cases[] = {
        {std::nullopt, false},
        {"https://cdn.example/builds/", true},
        {"http://127.0.0.1:8081/", true},
        {"https://cdn.example/builds", false},            // no slash: the names would run into it
        {"ftp://cdn.example/", false},
        {"file:///etc/", false},
        {"https://cdn.example/a b/", false},
        {"https://cdn.example/\r\nX-Evil: 1/", false},
        {"https://cdn.example/?key=1/", false},
        {"https://cdn.example/#/", false},
        {"https://cdn.example/" + std::string(2000, 'a') + "/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        // The header is streamed into the message because the loop shares one EXPECT: without it a
        // failure would not tell which case broke.
        EXPECT_EQ(content_base_from(c.header).has_value(), c.taken) << c.header.value_or("(none)");
    }
}

TEST(ContentBase, AnObjectIsAskedForByItsDigestWithoutTheSession) {
    auto settings = std::make_shared<SharedSettings>();
    settings->value.server_url = "https://server.example";
    // A token is set so that the empty header list checked below proves that the session is left
    // out, not that there was none.
    settings->value.session_token = "secret-token";
    auto http = make_http_context(settings);
    ASSERT_TRUE(http.ok());
    // The digest is 64 times "a", so its first two characters give the folder "aa" in the expected
    // URLs.
    const FileEntry file{"Data/pack.bin", std::string(64, 'a'), 10};
    const FileRoute host{"alpha", "https://cdn.example/b/"};
    const HttpRequest whole = file_request(*http, host, file);
    EXPECT_EQ(whole.url, "https://cdn.example/b/aa/" + file.blake3);
    EXPECT_TRUE(whole.headers.empty());
    EXPECT_EQ(chunk_index_request(*http, host, file).url, "https://cdn.example/b/aa/" + file.blake3 + ".ptci");
    // An empty base selects the server's route, which names the file by slug and path.
    const HttpRequest server = file_request(*http, FileRoute{"alpha", {}}, file);
    EXPECT_EQ(server.url, "https://server.example/api/playtests/alpha/files/Data/pack.bin");
    EXPECT_EQ(content_fallback_text(3, "500 Internal Server Error"),
              "3 files fetched from the server: the content host failed (500 Internal Server Error)");
}

}  // namespace
}  // namespace brenmoor
