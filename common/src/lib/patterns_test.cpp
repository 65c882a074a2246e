#include "lib/patterns.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace brenmoor {
namespace {

struct MatchCase {
    const char* pattern;
    const char* text;
    bool matches;
};

TEST(WildcardMatch, Table) {
    const std::vector<MatchCase> cases = {
        // empty pattern and empty text
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        {"*", "", true},
        {"**", "", true},
        {"*", "anything/at/all", true},
        // literal characters, compared exactly
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"abc", "ABC", false},
        // no special characters besides '*'
        {"?", "a", false},
        {"?", "?", true},
        {"[ab]", "a", false},
        {"\\*", "\\anything", true},
        // a star at either end, and both
        {"*.log", "today.log", true},
        {"*.log", "logs/today.log", true},
        {"*.log", "today.log.bak", false},
        {"saves/*", "saves/", true},
        {"saves/*", "saves/slot1/a.sav", true},
        {"saves/*", "saves", false},
        {"a*", "a", true},
        {"*a", "ba", true},
        {"*a", "ab", false},
        {"*ov*", "move", true},
        {"*ov*", "moe", false},
        // consecutive stars
        {"a**b", "ab", true},
        {"a***", "a", true},
        {"**x**", "axb", true},
        // backtracking: the star has to give back characters it first passed over
        {"*a*b", "aXbXab", true},
        {"*a*b", "aXbXa", false},
        {"*aab", "aaab", true},
        {"a*ab", "aaab", true},
        {"*x*y*z", "xyxyxz", true},
        {"*x*y*z", "xyxyx", false},
        {"a*b*c", "abcbc", true},
        // characters, not bytes
        {"a*c", "a\u00e9c", true},
        {"*\u00e4", "b\u00e4", true},
        {"\u00e4", "\u00c4", false},
        {"*\U00010428", "x\U00010428", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcard_match(std::string_view(c.pattern), std::string_view(c.text)), c.matches)
            << "pattern '" << c.pattern << "' text '" << c.text << "'";
    }
}

TEST(WildcardMatch, InvalidUtf8MatchesOnlyTheSameBytes) {
    EXPECT_TRUE(wildcard_match(std::string_view("\xff"), std::string_view("\xff")));
    EXPECT_FALSE(wildcard_match(std::string_view("\xff"), std::string_view("\xfe")));
    EXPECT_FALSE(wildcard_match(std::string_view("\xc3"), std::string_view("\xc3\xa4")));  // lone lead byte vs "ä"
    EXPECT_FALSE(wildcard_match(std::string_view("\xef\xbf\xbd"), std::string_view("\xff")));  // U+FFFD vs a bad byte
    EXPECT_TRUE(wildcard_match(std::string_view("a*"), std::string_view("a\xc3\x28\xff")));
    EXPECT_TRUE(wildcard_match(std::string_view("*\xa4"), std::string_view("x\xa4")));
}

TEST(Utf8, BadBytesDecodeToSurrogateEscapesAndEncodeBack) {
    struct Case {
        std::string bytes;
        std::u32string chars;
    };
    const std::vector<Case> cases = {
        {"", U""},
        {"a\xe2\x82\xac", U"a\u20ac"},
        {"\xf0\x90\x90\x80", U"\U00010400"},
        {"\xc3", {0xDCC3}},                                    // truncated sequence
        {"\xe2\x82", {0xDCE2, 0xDC82}},                        // truncated sequence
        {"\xc0\x80", {0xDCC0, 0xDC80}},                        // overlong NUL
        {"\xe0\x80\xaf", {0xDCE0, 0xDC80, 0xDCAF}},            // overlong '/'
        {"\xed\xa0\x80", {0xDCED, 0xDCA0, 0xDC80}},            // encoded surrogate
        {"\xf4\x90\x80\x80", {0xDCF4, 0xDC90, 0xDC80, 0xDC80}},  // above U+10FFFF
        {"\x80z", {0xDC80, U'z'}},                             // stray continuation byte
        {"\xff\xfe", {0xDCFF, 0xDCFE}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8(c.bytes), c.chars) << "bytes of length " << c.bytes.size();
        EXPECT_EQ(encode_utf8(c.chars), c.bytes) << "bytes of length " << c.bytes.size();
    }
}

TEST(Utf8, CharactersWithoutUtf8FormEncodeAsReplacementCharacter) {
    EXPECT_EQ(encode_utf8(std::u32string{0xD800}), "\xef\xbf\xbd");
    EXPECT_EQ(encode_utf8(std::u32string{0xDC41}), "\xef\xbf\xbd");
    EXPECT_EQ(encode_utf8(std::u32string{0x110000}), "\xef\xbf\xbd");
}

TEST(UnicodeLower, Table) {
    struct Case {
        const char* text;
        const char* lower;
    };
    const std::vector<Case> cases = {
        {"ABC xyz 019 _-/.*", "abc xyz 019 _-/.*"},
        {"\u00c4\u00d6\u00dc", "\u00e4\u00f6\u00fc"},                        // ÄÖÜ
        {"\u00c0\u00c9\u00ce\u00d5\u00d8", "\u00e0\u00e9\u00ee\u00f5\u00f8"},  // ÀÉÎÕØ
        {"\u00df", "\u00df"},                                                // ß has no upper/lower pair
        {"\u1e9e", "\u00df"},                                                // capital sharp s
        {"\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c3"},                        // ΣΑΣ: simple mapping, no final sigma
        {"\u041f\u0420\u0418\u0412\u0415\u0422", "\u043f\u0440\u0438\u0432\u0435\u0442"},  // ПРИВЕТ
        {"\u0130", "i"},                                                     // İ: simple mapping is plain i
        {"I", "i"},                                                          // never the Turkish dotless ı
        {"\u2126\u212a", "\u03c9k"},                                         // Ohm and Kelvin signs
        {"\U00010400", "\U00010428"},                                        // Deseret, four UTF-8 bytes
        {"\u65e5\u672c", "\u65e5\u672c"},                                    // no case
        {"A\xff" "B\xc3", "a\xff" "b\xc3"},                                  // bad bytes kept as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode_lower(std::string_view(c.text)), c.lower) << c.text;
    }
}

// The committed table must agree with the Unicode character database installed by
// scripts/install-deps.sh (the unicode-data package); regenerate with cmake/unicode_lower.cmake.
TEST(UnicodeLower, AgreesWithUnicodeData) {
    std::ifstream in("/usr/share/unicode/UnicodeData.txt");
    ASSERT_TRUE(in) << "install the unicode-data package";
    std::unordered_map<char32_t, char32_t> expected;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, ';');) fields.push_back(field);
        if (fields.size() > 13 && !fields[13].empty()) {
            expected[static_cast<char32_t>(std::stoul(fields[0], nullptr, 16))] =
                static_cast<char32_t>(std::stoul(fields[13], nullptr, 16));
        }
    }
    ASSERT_GT(expected.size(), 1000u);
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const auto it = expected.find(c);
        const char32_t want = it == expected.end() ? c : it->second;
        ASSERT_EQ(static_cast<std::uint32_t>(unicode_lower(c)), static_cast<std::uint32_t>(want))
            << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(SplitPatterns, Table) {
    struct Case {
        const char* text;
        std::vector<std::string> patterns;
    };
    const std::vector<Case> cases = {
        {"./Saves/;*.LOG", {"saves", "*.log"}},
        {"saves/*\nsettings.ini\n*.log", {"saves/*", "settings.ini", "*.log"}},
        {"a\r\nb\rc", {"a", "b", "c"}},
        {"b;a", {"b", "a"}},
        {"", {}},
        {" ; \n\r\t;", {}},
        {"/", {}},
        {"./", {}},
        {"././x", {"x"}},
        {"//x//", {"x"}},
        {"  \\Data\\Maps\\  ", {"data/maps"}},
        {"a/./b", {"a/./b"}},
        {"x/.", {"x/."}},
        {"\u00a0x\u3000", {"x"}},  // Unicode white space is trimmed too
        {"SAVES/\u00c4.sav", {"saves/\u00e4.sav"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_patterns(c.text), c.patterns) << "text '" << c.text << "'";
    }
}

TEST(IsPreserved, Table) {
    struct Case {
        std::vector<std::string> patterns;
        const char* path;
        bool preserved;
    };
    const std::vector<std::string> typical = {"saves/*", "settings.ini", "*.log"};
    const std::vector<Case> cases = {
        {typical, "Saves/slot1/a.sav", true},
        {typical, "Config/Settings.ini", true},
        {typical, "logs/today.log", true},
        {typical, "readme.txt", false},
        {typical, "settings.ini.bak", false},
        // a bare name matches any one component, so it keeps a folder at any depth
        {{"saves"}, "data/saves/x", true},
        {{"saves"}, "saves", true},
        {{"saves"}, "Data/SAVES", true},
        {{"saves"}, "savesx/y", false},
        {{"saves"}, "data/mysaves/x", false},
        // a pattern with '/' matches the whole path or a folder prefix of it
        {{"bin/tools"}, "bin/tools/a.exe", true},
        {{"bin/tools"}, "bin/tools", true},
        {{"bin/tools"}, "bin/tools2/a.exe", false},
        {{"bin/tools"}, "x/bin/tools/a.exe", false},
        {{"data/*/cache"}, "data/a/cache/f", true},
        {{"bin/*.dll"}, "bin/sub/x.dll", true},
        // the path is normalised
        {{"saves/*"}, "./Saves\\slot1\\a.sav", true},
        {{"saves/*"}, "/saves/a", true},
        {{"saves/*"}, "././saves/a", true},
        // non-ASCII letters are lowered too
        {{"saves/\u00e4.sav"}, "SAVES/\u00c4.sav", true},
        {{"\u03c9mega"}, "\u03a9MEGA", true},
        {{"\u043f\u0440\u0438\u0432\u0435\u0442"}, "\u041f\u0440\u0438\u0432\u0435\u0442/x", true},
        // patterns are used as given: they are not lowered again
        {{"Saves"}, "saves/x", false},
        // no patterns, nothing kept
        {{}, "anything", false},
        {{}, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_preserved(c.patterns, c.path), c.preserved)
            << "path '" << c.path << "' first pattern '" << (c.patterns.empty() ? "" : c.patterns[0]) << "'";
    }
}

TEST(IsPreserved, UsesWhatSplitPatternsGives) {
    const auto patterns = split_patterns("./Saves/;*.LOG");
    EXPECT_TRUE(is_preserved(patterns, "SAVES/slot2/b.sav"));
    EXPECT_TRUE(is_preserved(patterns, "Logs/Today.Log"));
    EXPECT_FALSE(is_preserved(patterns, "game.exe"));
}

TEST(ExcludeAndFilter, Table) {
    struct Case {
        const char* text;
        const char* path;
        bool excluded;
        bool accepted;
    };
    const char* const typical = "*.pdb\nsymbols/*";
    const std::vector<Case> cases = {
        {typical, "Bin/Game.PDB", true, true},
        {typical, "symbols/x/y.sym", true, true},
        {typical, "symbolsx/y", false, false},
        {typical, "bin/game.exe", false, false},
        // an empty list: nothing excluded, everything extracted
        {"", "bin/game.pdb", false, true},
        {" ;\n\r\t ; ", "bin/game.pdb", false, true},
        // pieces are trimmed, lowered and get forward slashes
        {"  *.PDB  ", "game.pdb", true, true},
        {"symbols\\*", "symbols/a", true, true},
        {"\u00c4.SAV", "saves/\u00e4.sav", true, true},
        // the path gets forward slashes and lower case
        {"*.pdb", "Bin\\Game.pdb", true, true},
        {"symbols/*", "Symbols\\a", true, true},
        {"saves/\u00e4.sav", "SAVES/\u00c4.sav", true, true},
        // a bare name only ever matches the file name
        {"game.pdb", "bin/game.pdb", true, true},
        {"bin", "bin/game.exe", false, false},
        {"bin", "bin", true, true},
        // a piece with '/' is matched against the whole path, nothing stripped
        {"bin/*", "x/bin/a", false, false},
        {"./bin/*", "bin/x", false, false},
        {"./bin/*", "./bin/x", true, true},
        {"/bin/*", "bin/x", false, false},
        {"Game/*", "game/bin/x.dll", true, true},
        // any one piece is enough
        {"*.exe;*.dll", "a.dll", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_excluded(c.text, c.path), c.excluded) << "text '" << c.text << "' path '" << c.path << "'";
        EXPECT_EQ(filter_accepts(c.text, c.path), c.accepted) << "text '" << c.text << "' path '" << c.path << "'";
    }
}

}  // namespace
}  // namespace brenmoor
