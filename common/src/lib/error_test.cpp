/*
 * Checks that contexts read outermost first, that a success passes through them, and that an HTTP
 * status survives wrapping.
 */
#include "error.hpp"

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

Result<int> parse_digit(char c) {
    // 'x' fails here and supplies the innermost message of the chain test.
    if (c < '0' || c > '9') return make_error(std::string("not a digit: '") + c + "'");
    return c - '0';
}

TEST(Error, ContextChainReadsOutermostFirst) {
    auto r = context(context(parse_digit('x'), "reading width"), "loading client.ini");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "loading client.ini: reading width: not a digit: 'x'");
    EXPECT_FALSE(r.error().http.has_value());
}

TEST(Error, SuccessPassesThroughContext) {
    auto r = context(parse_digit('7'), "reading width");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, 7);
}

TEST(Error, HttpStatusSurvivesOuterContext) {
    // Wrapping adds only a message; code and body stay in `http`, apart from the text.
    Error e = with_context(make_http_error({403, "banned"}, "403 Forbidden: banned"), "Save failed");
    EXPECT_EQ(e.text(), "Save failed: 403 Forbidden: banned");
    ASSERT_TRUE(e.http.has_value());
    EXPECT_EQ(e.http->code, 403);
    EXPECT_EQ(e.http->body, "banned");
}

}  // namespace
}  // namespace brenmoor
