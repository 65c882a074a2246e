/*
 * Checks the INI reader and the value encoding against fixed tables, then against random byte
 * strings. The tables pin down the exact encoded text and error messages, while the random test
 * only asks that a value written into a document comes back unchanged.
 */
#include "settings/ini.hpp"

#include <gtest/gtest.h>

#include <random>

namespace brenmoor {
namespace {

TEST(IniParse, ReadsSectionsCommentsAndDecodedValues) {
    // One text mixes CRLF and LF line ends, and its last line has no line end at all.
    const auto doc = parse_ini(
        "\xEF\xBB\xBF"  // a byte order mark, as some editors write it
        "stray=ignored\r\n"
        "; comment\r\n"
        "  # indented comment = not a key\r\n"
        "\r\n"
        "[client]\r\n"
        "  name  =  \"  padded  \"  \r\n"
        "path=C:\\\\games\\tx\r\n"
        "eq=a=b\r\n"
        "dup=first\n"
        "dup=last\n"
        "[ other ]\n"
        "name=elsewhere");
    ASSERT_TRUE(doc.ok()) << doc.error().text();
    // The pair before the first header must not create a section of its own.
    ASSERT_EQ(doc->sections.size(), 2u);
    const IniSection& client = doc->sections.at("client");
    // Spaces outside the quotes are trimmed and those inside are kept.
    EXPECT_EQ(client.at("name"), "  padded  ");
    EXPECT_EQ(client.at("path"), "C:\\games\tx");
    EXPECT_EQ(client.at("eq"), "a=b");
    EXPECT_EQ(client.at("dup"), "last");
    EXPECT_EQ(client.count("stray"), 0u);
    // The name in "[ other ]" is trimmed, so it is found without its spaces.
    EXPECT_EQ(doc->sections.at("other").at("name"), "elsewhere");
}

TEST(IniParse, RejectsTextThatIsNotIni) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[client\r\n", "line 1: unterminated section header"},
        {"[client]\r\nusername=a\r\n[other\r\n", "line 3: unterminated section header"},
        {"[client]\r\n\r\njust some words\r\n", "line 3: expected a [section] header, a key=value pair or a comment"},
        {"{\"json\": true}", "line 1: expected a [section] header, a key=value pair or a comment"},
        {"[client]\n = value\n", "line 2: missing key before \"=\""},
    };
    for (const auto& c : cases) {
        const auto doc = parse_ini(c.text);
        ASSERT_FALSE(doc.ok()) << c.text;
        EXPECT_EQ(doc.error().text(), c.error) << c.text;
    }
}

// Each row is checked in both directions. The row that begins with a NUL byte passes its length,
// 8, because the string would otherwise end at that byte. U+00A0 lies just above the escaped C1
// range and stays as it is.
TEST(IniValue, EncodesEscapesAndQuotesExactly) {
    const struct {
        std::string value;
        std::string encoded;
    } cases[] = {
        {"plain text; with # and = inside", "plain text; with # and = inside"},
        {"back\\slash", "back\\\\slash"},
        {std::string("\0\a\b\t\n\v\f\r", 8), "\\0\\a\\b\\t\\n\\v\\f\\r"},
        {"\x01\x1b\x1f\x7f", "\\x0001\\x001b\\x001f\\x007f"},
        {"\xC2\x85 and \xC2\x9F", "\\x0085 and \\x009f"},          // C1 controls, UTF-8 encoded
        {"J\xC3\xB6rg \xC2\xA0", "J\xC3\xB6rg \xC2\xA0"},            // other non-ASCII stays
        {"\"quoted\"", "\"\"quoted\"\""},
        {"'single'", "\"'single'\""},
        {" leading", "\" leading\""},
        {"trailing ", "\"trailing \""},
        {"\"", "\""},
        {"'mixed\"", "'mixed\""},
        {"\t tab-led", "\\t tab-led"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_ini_value(c.value), c.encoded) << c.value;
        EXPECT_EQ(decode_ini_value(c.encoded), c.value) << c.encoded;
    }
}

// These inputs are not what the encoder would write, so only decoding is tested; "\x0041" stands
// for a plain "A" that needs no escape.
TEST(IniValue, DecodesForeignSyntaxLeniently) {
    const struct {
        const char* raw;
        const char* decoded;
    } cases[] = {
        {"  'single quoted'  ", "single quoted"},
        {"\"\"", ""},
        {"\\x0041\\x00E9\\x20ac", "A\xC3\xA9\xE2\x82\xAC"},
        {"\\x12", "\\x12"},           // too few digits: kept
        {"\\xd800", "\\xd800"},       // a surrogate is no character: kept
        {"\\q\\", "\\q\\"},           // unknown escape and a lone trailing backslash: kept
        {"\"unbalanced", "\"unbalanced"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_ini_value(c.raw), c.decoded) << c.raw;
}

TEST(IniValue, EveryByteStringSurvivesEncodeAndParse) {
    // The fixed seed gives the same values in every run, so a failure can be repeated.
    std::mt19937 random(20240601);
    // Favours characters with a meaning in the format. The bytes 0xC2, 0x85 and 0x9F are drawn
    // singly, so both C1 pairs and invalid UTF-8 turn up. The explicit length 18 keeps the leading
    // NUL.
    const std::string alphabet = std::string("\0\x01\t\n\r \"'\\x0=;#[]aZ", 18) + "\xC2\x85\x9F\xC3\xB6\x7F";
    for (int round = 0; round < 2000; ++round) {
        std::string value;
        const auto length = random() % 12;
        for (unsigned i = 0; i < length; ++i) value += alphabet[random() % alphabet.size()];
        // Going through parse_ini also shows that no value breaks its line or gets cut by
        // trimming.
        const auto doc = parse_ini("[s]\r\nk=" + encode_ini_value(value) + "\r\n");
        ASSERT_TRUE(doc.ok()) << doc.error().text();
        ASSERT_EQ(doc->sections.at("s").at("k"), value) << encode_ini_value(value);
    }
}

}  // namespace
}  // namespace brenmoor
