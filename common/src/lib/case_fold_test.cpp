#include "lib/case_fold.hpp"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

TEST(UnicodeFold, NamesThatWindowsTakesForOne) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Game.EXE", "game.exe", true},
        {"Data/\u00C4rger.pak", "data/\u00E4rger.PAK", true},
        {"\u00B5", "\u039C", true},         // micro sign, capital mu
        {"\u03C2", "\u03A3", true},         // final sigma, capital sigma
        {"\u017F", "S", true},              // long s
        {"\u212A", "k", true},              // Kelvin sign
        {"\u1E9E", "\u00DF", true},         // capital sharp s
        {"\u00DF", "ss", false},            // a full folding only: not one name
        {"a\xFF", "A\xFF", true},           // bytes that are not UTF-8 stay as they are
        {"a\xFF", "a\xFE", false},
    };
    for (const Case& c : cases) EXPECT_EQ(unicode_fold(c.a) == unicode_fold(c.b), c.same) << c.a << " " << c.b;
}

// The committed table must agree with the installed CaseFolding.txt (the unicode-data package);
// regenerate it with cmake/unicode_fold.cmake.
TEST(UnicodeFold, AgreesWithCaseFolding) {
    std::ifstream in("/usr/share/unicode/CaseFolding.txt");
    ASSERT_TRUE(in) << "install the unicode-data package";
    std::unordered_map<char32_t, char32_t> expected;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream stream(line);
        std::string code, status, mapping;
        std::getline(stream, code, ';');
        std::getline(stream, status, ';');
        std::getline(stream, mapping, ';');
        if (status == " C" || status == " S") {
            expected[static_cast<char32_t>(std::stoul(code, nullptr, 16))] =
                static_cast<char32_t>(std::stoul(mapping, nullptr, 16));
        }
    }
    ASSERT_GT(expected.size(), 1000u);
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const auto it = expected.find(c);
        const char32_t want = it == expected.end() ? c : it->second;
        ASSERT_EQ(static_cast<std::uint32_t>(unicode_fold(c)), static_cast<std::uint32_t>(want)) << std::hex << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
}  // namespace brenmoor
