/*
 * Pins the byte-level text helpers with literal inputs and exact expected results, mostly as
 * tables of cases that one loop runs through the helper under test. The tests share no state and
 * can run in any order. Non-ASCII text is spelled as byte escapes, so the cases do not depend on
 * the encoding of the source. Utf8SequenceAt fixes how many bytes one step covers, and LossyUtf8
 * and SafeText fix what the replaced or escaped text looks like, so a change to sequence lengths
 * should be checked against all three.
 */
#include "lib/strings.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

TEST(AsciiCase, OnlyAsciiLettersChange) {
    EXPECT_EQ(ascii_lower("HTTPS://Ex-AMPLE_09 \xC3\x89\xC3\xA9"), "https://ex-ample_09 \xC3\x89\xC3\xA9");
    // The explicit length matters: built from the bare literal, the string would end at the NUL
    // and the 'Z' after it would go untested.
    EXPECT_EQ(ascii_lower(std::string("A\0Z", 3)), std::string("a\0z", 3));
    EXPECT_EQ(ascii_lower('@'), '@');  // the byte before 'A'
    EXPECT_EQ(ascii_lower('['), '[');  // the byte after 'Z'

    EXPECT_TRUE(equals_ignoring_ascii_case("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
    EXPECT_FALSE(equals_ignoring_ascii_case("content-length", "content-length "));
    EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é are not ASCII
}

TEST(Trim, RemovesTheSetAtBothEndsOnly) {
    struct Case {
        std::string_view set;
        std::string_view in;
        std::string_view out;
    };
    // Trimming stops at the first byte outside the set. With spaces_and_tabs, "\t value  \r\n"
    // loses its leading tab and space, but the final line feed is not in the set, so the two
    // spaces before the "\r\n" stay as well.
    const Case cases[] = {
        {ascii_whitespace, " \t\r\n\v\fkey = a b\f\v\n\r\t ", "key = a b"},
        {ascii_whitespace, " \t\r\n", ""},
        {ascii_whitespace, "", ""},
        {ascii_whitespace, "x", "x"},
        {ascii_whitespace, "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break space is kept
        {spaces_and_tabs, "\t value  \r\n", "value  \r\n"},
        {spaces_and_tabs, " \t ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in, c.set), c.out) << '"' << c.in << '"';
}

TEST(ParseU64, AcceptsOnlyPlainDecimalThatFits) {
    struct Case {
        const char* in;
        std::optional<std::uint64_t> out;
    };
    // The upper bound is tested from both sides: 18446744073709551615 is 2^64 - 1 and fits, while
    // one more would wrap to 0 in 64 bits and has to give none. Leading zeros are accepted, and a
    // valid start such as the "0" of "0x10" does not count unless the whole text is digits.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.5", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_u64(c.in), c.out) << '"' << c.in << '"';
}

TEST(HexDigitValue, AllDigitsAndTheirNeighbours) {
    for (const std::string digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
        // The position in the string is the expected value: 'a' and 'A' both stand at index 10.
        for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(hex_digit_value(digits[i]), i) << digits[i];
    }
    // '/' and ':' border '0'..'9', '@' and 'G' border 'A'..'F', and '`' and 'g' border 'a'..'f',
    // so a range check that is off by one fails here.
    for (const char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0'}) EXPECT_EQ(hex_digit_value(c), std::nullopt) << c;
}

TEST(Utf8SequenceAt, WellFormedLengthOrTheMaximalIllFormedPart) {
    struct Case {
        // A std::string rather than a C string, because the NUL row would otherwise arrive empty,
        // and the helper requires at least one byte.
        std::string in;
        std::size_t length;
        bool valid;
    };
    // An ill-formed part extends only while its bytes could still begin a valid sequence. E2 82
    // could, so the length is 2 whether the text ends or '(' follows. After E0 the second byte
    // must be A0..BF, after ED 80..9F and after F4 80..8F, so those rows stop at 1.
    const Case cases[] = {
        {"a\xC3", 1, true},
        {"\xC3\xA9x", 2, true},
        {"\xE2\x82\xAC", 3, true},
        {"\xF0\x9F\x8E\xAE", 4, true},
        {"\xE2\x82", 2, false},      // cut short
        {"\xE2\x82(", 2, false},
        {"\xF0\x9F\x8E" "z", 3, false},
        {"\xE0\x80\x80", 1, false},  // overlong: the second byte does not fit
        {"\xED\xA0\x80", 1, false},  // surrogate
        {"\xF4\x90\x80\x80", 1, false},
        {"\x80", 1, false},
        {"\xC0\xAF", 1, false},
        {std::string("\0", 1), 1, true},
    };
    for (const auto& c : cases) {
        const Utf8Sequence sequence = utf8_sequence_at(c.in);
        EXPECT_EQ(sequence.length, c.length) << testing::PrintToString(c.in);
        EXPECT_EQ(sequence.valid, c.valid) << testing::PrintToString(c.in);
    }
}

TEST(LossyUtf8, ReplacesEachMaximalBadSequenceOnce) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // The number of U+FFFD follows from those lengths: F0 9F 8E before 'z' is one cut sequence and
    // gives one, while ED A0 80 gives three, since ED stands alone and A0 and 80 are then stray
    // continuation bytes. "a\x80" and "b" are separate literals because a hex escape would take
    // the 'b' as another digit.
    const Case cases[] = {
        {"ascii", "plain text", "plain text"},
        {"valid multibyte", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE"},
        {"lone continuation", "a\x80" "b", "a" + fffd + "b"},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd},
        {"truncated 3-byte at end", "x\xE2\x82", "x" + fffd},
        {"truncated 4-byte before ascii", "\xF0\x9F\x8E" "z", fffd + "z"},
        {"overlong 3-byte", "\xE0\x80\x80", fffd + fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"lead followed by new lead", "\xC3\xC3\xA9", fffd + "\xC3\xA9"},
        {"embedded NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.name;
}


TEST(SafeText, ControlsBecomeVisibleEscapesAndTheRestStays) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text, \xC3\x9Cnder world \xE2\x80\x94 ok", "plain text, \xC3\x9Cnder world \xE2\x80\x94 ok"},
        {"two\nlines\tand a tab", "two\nlines\tand a tab"},
        // A title set, the line wiped and overwritten with a false success.
        {"\x1b]0;owned\x07\x1b[2K\rSync complete: all good",
         "\\x1b]0;owned\\x07\\x1b[2K\\x0dSync complete: all good"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
        {"c1 csi \xC2\x9B" "31m and nel \xC2\x85", "c1 csi \\u009b31m and nel \\u0085"},
        {"nbsp \xC2\xA0 stays", "nbsp \xC2\xA0 stays"},
        {"raw 8-bit csi \x9B" "2J, cut \xE2\x80", "raw 8-bit csi \\x9b2J, cut \\xe2\\x80"},
        // A name that shows as "Heath exe.txt" while it ends in ".exe", and isolates, marks
        // and a zero-width space that hide or reorder text; the emoji's zero-width joiner stays.
        {"Heath \xE2\x80\xAEtxt.exe", "Heath \\u202etxt.exe"},
        {"\xE2\x81\xA6" "a\xE2\x81\xA9 \xE2\x80\x8F" "b\xE2\x80\x8B\xEF\xBB\xBF\xD8\x9C",
         "\\u2066a\\u2069 \\u200fb\\u200b\\ufeff\\u061c"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA7\xE2\x81\xA8",
         "\\u202a\\u202b\\u202c\\u202d\\u2067\\u2068"},
        {"family \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 ok", "family \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 ok"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(safe_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brenmoor
