// The header rule for the session token, byte class by byte class.
#include "net/session_token.hpp"

#include <string>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

// The accepted side of the rule: the empty token, an ordinary one, and one holding tab, space and
// the bytes 0x21 to 0x7E.
TEST(SessionToken, VisibleAsciiSpaceAndTabAreCarried) {
    std::string every_allowed = " \t";
    // The loop stops once ch reaches 0x7F, which still fits a signed char, so the counter does not
    // overflow.
    for (char ch = 0x21; ch <= 0x7E; ++ch) every_allowed.push_back(ch);
    for (const std::string& token : {std::string(), std::string("guest-token"), every_allowed}) {
        EXPECT_TRUE(check_session_token(token).ok()) << token;
    }
}

TEST(SessionToken, RefusesWhatAHeaderCannotCarryWithoutShowingIt) {
    struct Case {
        std::string token;
        const char* problem;
    };
    // The explicit length 11 (6 + 1 + 4) keeps the NUL and what follows it; built from the bare
    // literal, the string would end at "secret".
    const Case cases[] = {
        {"secret\r\nX-Injected: 1", "it contains a carriage return"},
        {"secret\nmore", "it contains a line feed"},
        {std::string("secret\0more", 11), "it contains a NUL byte"},
        {"secret\x1b[0m", "it contains a control character"},
        {"secret\x7f", "it contains a control character"},
        {"secr\xc3\xa9t", "it contains a byte outside ASCII"},
        {"\x80secret", "it contains a byte outside ASCII"},
    };
    for (const auto& c : cases) {
        const Status checked = check_session_token(c.token);
        ASSERT_FALSE(checked.ok()) << c.problem;
        EXPECT_EQ(checked.error().text(), std::string("session token is not a valid header: ") + c.problem);
        // Each refused token contains "secr", so finding this fragment in the message would mean
        // that part of the token was copied into it.
        EXPECT_EQ(checked.error().text().find("secr"), std::string::npos) << "the token shows in the error";
    }
}

}  // namespace
}  // namespace brenmoor
