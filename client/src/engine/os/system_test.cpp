/*
 * Runs one table of addresses through both the yes-or-no check and the variant that returns an
 * error, so the two cannot drift apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "os/system.hpp"

namespace brenmoor {
namespace {

TEST(WebAddress, OnlyHttpAndHttpsWithoutControlCharactersAreOpened) {
    const struct {
        std::string url;
        bool opened;
    } cases[] = {
        {"http://127.0.0.1:8080/login?state=x", true},
        {"https://discord.gg/abc", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"http://", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"C:\\Windows\\System32\\calc.exe", false},
        {"calc.exe", false},
        {"-e http://x/", false},
        {"javascript:alert(1)", false},
        {"steam://run/1", false},
        {"httpx://x/", false},
        {"http:/x", false},
        {"", false},
        {"http://x/\nrm -rf ~", false},
        {std::string("http://x/\0y", 11), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_web_address(c.url), c.opened) << c.url;
        const Status checked = check_web_address(c.url);
        EXPECT_EQ(checked.ok(), c.opened) << c.url;
        if (!checked) {
            EXPECT_EQ(checked.error().text(), "cannot open " + c.url + ": only http and https addresses are opened");
        }
    }
}

}  // namespace
}  // namespace brenmoor
