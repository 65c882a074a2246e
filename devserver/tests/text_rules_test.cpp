// The server's text rules and its state file, without sockets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "http_text.hpp"
#include "options.hpp"
#include "state.hpp"
#include "tokens.hpp"

namespace brenmoor::devserver {
namespace {

// Checks the server's text handling piece by piece: percent decoding, forms, HTML escaping,
// request headers, versions, tokens, command-line options and the state file. Many tests walk a
// table of inputs and expected results and print the input on a mismatch. Parsing errors are
// compared as whole strings, so a change of wording in a message has to be made here too. Just the
// state file tests that save and load touch the disk, in a scratch directory of their own.
TEST(PercentDecode, DecodesEscapesAndRejectsBrokenOnes) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // Hex digits count in either case, so "%2e%2E" gives "..". A single broken escape rejects the
    // whole text rather than being kept as it stands.
    const std::vector<Case> cases = {
        {"data/common.txt", "data/common.txt"},
        {"a%20b%2Fc%C3%A9", "a b/c\xC3\xA9"},
        {"%2e%2E", ".."},
        {"a+b", "a+b"},
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"%zz", std::nullopt},
        {"a%00b", std::nullopt},  // an encoded NUL never names a file
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
    }
    // The second argument turns on the form rule that "+" means a space. Without it "+" stays, as
    // in the table, because a path may contain one.
    EXPECT_EQ(percent_decode("a+b", true), "a b");
}

// The input has a repeated key, a value with a broken escape and empty pieces from "&&". The whole
// map is compared, so an entry made from one of them would fail the test.
TEST(ParseForm, DecodesPairsAndKeepsTheFirstOfARepeatedName) {
    // "%26" must be decoded after the text is split at "&"; otherwise "Tom & Jerry" would be cut
    // in two.
    const auto form = parse_form("key=abc&discord_id=2&action=allow&key=other&name=Tom+%26+Jerry&bad=%zz&&");
    EXPECT_EQ(form, (std::map<std::string, std::string>{
                        {"action", "allow"}, {"discord_id", "2"}, {"key", "abc"}, {"name", "Tom & Jerry"}}));
}

TEST(HtmlEscape, EscapesEveryMarkupCharacter) {
    // The "&" of an entity must not be escaped again: "<" gives "&lt;", not "&amp;lt;".
    EXPECT_EQ(html_escape(R"(<a href="x">Tom & 'Jerry'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
}

TEST(BearerToken, TakesTheTokenAfterTheScheme) {
    EXPECT_EQ(bearer_token("Bearer abc"), "abc");
    // The scheme matches in either case, and extra spaces around the token are dropped.
    EXPECT_EQ(bearer_token("bearer  abc "), "abc");
    // A scheme with nothing after it counts as no token, not as an empty one.
    EXPECT_EQ(bearer_token("Bearer "), std::nullopt);
    EXPECT_EQ(bearer_token("Basic abc"), std::nullopt);
    EXPECT_EQ(bearer_token("Bearerabc"), std::nullopt);
}

TEST(RangeHeader, RangesOfBytesAreAnsweredAndAnythingElseIgnored) {
    struct Case {
        std::optional<std::string_view> header;
        std::uint64_t size;
        RangeAnswer answer;
    };
    // Both ends of a range are inclusive and the end is cut to the file: "2-50" of 10 bytes gives
    // 2 to 9. A suffix counts from the end, so "-4" starts at 10 - 4 = 6. In a list, ranges past
    // the end are dropped, and a single survivor is answered as a plain ByteRange. If none
    // survives the answer is RangeNotSatisfiable, whereas one malformed element makes the whole
    // header be ignored.
    const Case cases[] = {
        {std::nullopt, 10, WholeFile{}},
        {"bytes=0-", 10, ByteRange{0, 9}},
        {"bytes=4-", 10, ByteRange{4, 9}},
        {"bytes=9-", 10, ByteRange{9, 9}},
        {"bytes=2-5", 10, ByteRange{2, 5}},
        {"bytes=2-50", 10, ByteRange{2, 9}},
        {" bytes=3 - 4 ", 10, ByteRange{3, 4}},
        {"bytes=-4", 10, ByteRange{6, 9}},
        {"bytes=-40", 10, ByteRange{0, 9}},
        {"bytes=10-", 10, RangeNotSatisfiable{}},
        {"bytes=0-", 0, RangeNotSatisfiable{}},
        {"bytes=-0", 10, RangeNotSatisfiable{}},
        {"bytes=5-2", 10, WholeFile{}},
        {"bytes=0-1,3-4", 10, ByteRanges{{{0, 1}, {3, 4}}}},
        {"bytes=0-1, 20-30, 8-", 10, ByteRanges{{{0, 1}, {8, 9}}}},
        {"bytes=0-1,20-30", 10, ByteRange{0, 1}},
        {"bytes=20-,30-", 10, RangeNotSatisfiable{}},
        {"bytes=0-1,x-", 10, WholeFile{}},
        {"bytes=0-1,", 10, ByteRange{0, 1}},  // an empty element of a list counts for nothing
        {"bytes=x-", 10, WholeFile{}},
        {"bytes=-", 10, WholeFile{}},
        {"items=0-", 10, WholeFile{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.header.value_or("(none)")) + " of " + std::to_string(c.size));
        const RangeAnswer got = answer_range(c.header, c.size);
        // Compares the kind of answer first. It has to be an ASSERT, because std::get below throws
        // when the expected answer holds another kind.
        ASSERT_EQ(got.index(), c.answer.index());
        if (const auto* range = std::get_if<ByteRange>(&got)) {
            EXPECT_EQ(*range, std::get<ByteRange>(c.answer));
        }
        if (const auto* ranges = std::get_if<ByteRanges>(&got)) {
            EXPECT_EQ(*ranges, std::get<ByteRanges>(c.answer));
        }
    }
}

TEST(ClientVersion, ComparesDateAndTimeOnly) {
    const std::string minimum = "20261003-114042-abc";
    struct Case {
        std::optional<std::string_view> client;
        bool older;
    };
    // Only the part up to the second dash counts: "20261003-114042-000" equals the minimum
    // although its suffix sorts before "abc", while one second less is older. A missing, empty or
    // cut-off version counts as older.
    const std::vector<Case> cases = {
        {std::nullopt, true},
        {"", true},
        {"20261003-114041-zzz", true},
        {"20261003-114042-000", false},
        {"20261003-114042", false},
        {"20261004-000000-nogit", false},
        {"2026", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client_version_older(c.client, minimum), c.older) << c.client.value_or("none");
    }
    EXPECT_FALSE(client_version_older(std::nullopt, ""));  // no minimum: nobody is refused
}

TEST(Tokens, AreRandomHexAndCompareExactly) {
    const std::string a = random_token();
    // 64 hex digits stand for 32 bytes.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two random tokens of this length do not meet in practice, so equal ones would mean that the
    // generator repeats itself.
    EXPECT_NE(a, random_token());
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    // A common prefix is not enough; a different length must compare as unequal.
    EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}

TEST(Options, ParsesTheCommandLine) {
    // The test creates none of the files named here, so parsing must succeed without them.
    auto o = parse_options({"--data", "d", "--listen", "0.0.0.0:0", "--faults", "--min-client-version", "v",
                            "--tls-cert", "c.pem", "--tls-key", "k.pem", "--client-download", "x",
                            "--windows-client-download", "x.exe"});
    ASSERT_TRUE(o.ok()) << o.error().text();
    EXPECT_EQ(o->data_dir, "d");
    EXPECT_EQ(o->host, "0.0.0.0");
    // Port 0 must be accepted: it asks the system for a free port.
    EXPECT_EQ(o->port, 0);
    EXPECT_TRUE(o->faults);
    EXPECT_EQ(o->min_client_version, "v");
    EXPECT_EQ(o->client_download, "x");
    EXPECT_EQ(o->windows_client_download, "x.exe");
    // With only --data given, the server listens on the loopback address alone.
    auto defaults = parse_options({"--data", "d"});
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults->host, "127.0.0.1");
    EXPECT_EQ(defaults->port, 8080);
    EXPECT_FALSE(defaults->faults);
    EXPECT_EQ(defaults->limits.idle_timeout_ms, 30000u);
    EXPECT_EQ(defaults->limits.max_connections, 128u);
    // The limits differ from each other and from the defaults, so an option stored in the wrong
    // field shows up.
    auto limits = parse_options({"--data", "d", "--idle-timeout-ms", "250", "--request-timeout-ms", "300",
                                 "--write-timeout-ms", "400", "--max-connections", "2"});
    ASSERT_TRUE(limits.ok()) << limits.error().text();
    EXPECT_EQ(limits->limits.idle_timeout_ms, 250u);
    EXPECT_EQ(limits->limits.request_timeout_ms, 300u);
    EXPECT_EQ(limits->limits.write_timeout_ms, 400u);
    EXPECT_EQ(limits->limits.max_connections, 2u);
    auto store = parse_options({"--data", "d", "--content-store", "s", "--content-url", "https://cdn.example/b"});
    ASSERT_TRUE(store.ok()) << store.error().text();
    EXPECT_EQ(store->content_store, "s");
    // The parser adds the missing final slash, so that a name can be appended directly.
    EXPECT_EQ(store->content_url, "https://cdn.example/b/");

    struct Bad {
        std::vector<std::string> args;
        std::string error;
    };
    // Covers a missing option, a missing value, halves of a pair and bad numbers. 65536 is one
    // more than the highest port, 0 is refused because a limit must be positive, and "1s" because
    // the whole value has to be a number.
    const std::vector<Bad> bad = {
        {{}, "--data DIR is required"},
        {{"--data"}, "--data needs a value"},
        {{"--data", "d", "--listen", "80"}, "--listen expects HOST:PORT, got \"80\""},
        {{"--data", "d", "--listen", "h:65536"}, "--listen: invalid port in \"h:65536\""},
        {{"--data", "d", "--tls-cert", "c"}, "--tls-cert and --tls-key go together"},
        {{"--data", "d", "--content-store", "s"}, "--content-store and --content-url go together"},
        {{"--data", "d", "--content-store", "s", "--content-url", "ftp://x/"},
         "--content-url: expected an http:// or https:// URL"},
        {{"--data", "d", "--verbose"}, "unknown option \"--verbose\""},
        {{"--data", "d", "--max-connections", "0"}, "--max-connections expects a positive number, got \"0\""},
        {{"--data", "d", "--idle-timeout-ms", "1s"}, "--idle-timeout-ms expects a positive number, got \"1s\""},
    };
    for (const auto& b : bad) {
        auto r = parse_options(b.args);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), b.error);
    }
}

TEST(WebSocketKey, OnlySixteenBytesOfBase64Pass) {
    struct Case {
        std::string key;
        bool valid;
    };
    // Sixteen bytes are 128 bits: 22 base64 characters and "==", 24 in all. Length alone is not
    // enough, since 24 characters without padding hold 18 bytes. The last case gives its length
    // explicitly so that the NUL stays in the string; it has 24 characters too, but ends in NUL
    // instead of "=".
    const std::vector<Case> cases = {
        {"dGhlIHNhbXBsZSBub25jZQ==", true},
        {"AAAAAAAAAAAAAAAAAAAAAA==", true},
        {"+/+/+/+/+/+/+/+/+/+/+w==", true},
        {"aGVsbG8=", false},                    // 5 bytes
        {"", false},
        {"dGhlIHNhbXBsZSBub25jZQ=", false},     // padding cut short
        {"dGhlIHNhbXBsZSBub25jZQ", false},
        {"dGhlIHNhbXBsZSBub25jZQAA", false},    // 18 bytes
        {"dGhlIHNhbXBsZSBub25jZ===", false},
        {"dGhlIHNhbXBsZSBub25j*Q==", false},    // not base64
        {"dGhlIHNhbXBsZSBub25j ZQ==", false},
        {"dGhlIHNhbXBsZSBub25jZQ==\n", false},
        {std::string("dGhlIHNhbXBsZSBub25jZQ=\0", 24), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_websocket_key(c.key), c.valid) << c.key;
    }
}

TEST(StateFile, SessionsAreWrittenBackAsDigestsAndAssetPathsStayRelative) {
    harness::ScratchDir dir = harness::make_temp_dir("devserver-state");
    // Must exist before decode_state, which takes the asset's size from it.
    ASSERT_TRUE(harness::write_file(dir.path, "releases/game.zip", "12345").ok());
    const Json input = Json::parse(R"({
        "sessions": [{"token": "abc", "discord_id": 1}],
        "releases": [{"id": 7, "tag": "v7", "name": "Seven",
                      "assets": [{"id": 70, "name": "game.zip", "file": "releases/game.zip"}]}]
    })");
    auto state = decode_state(input, dir.path);
    ASSERT_TRUE(state.ok()) << state.error().text();
    EXPECT_EQ(state->releases[0].assets[0].info.size, 5u);  // taken from the file
    // In memory the path is joined to the data directory; it is written back relative below, so
    // the saved file does not depend on where the directory lies.
    EXPECT_EQ(state->releases[0].assets[0].file, dir.path / "releases/game.zip");

    ASSERT_TRUE(save_state(*state, dir.path).ok());
    auto loaded = load_state(dir.path);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    const Json written = encode_state(*loaded, dir.path);
    // The input held the plain token "abc"; after saving and loading only its SHA-256 digest is
    // left.
    EXPECT_EQ(written["sessions"], Json::parse(R"([{"token_sha256":
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","discord_id":1}])"));
    EXPECT_EQ(written["releases"][0]["assets"][0],
              Json::parse(R"({"id":70,"name":"game.zip","size":5,"file":"releases/game.zip"})"));
    // Saving must leave no temporary file behind in the data directory.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

TEST(StateFile, RejectsInconsistentData) {
    struct Case {
        std::string json;
        std::string error;
    };
    // Errors name the way to the bad value, from the field through the item's index to the inner
    // field. The session is refused because it has neither form of token. "Open" is an enumerator
    // of PlaytestState, yet not the spelling the file uses.
    const std::vector<Case> cases = {
        {R"({"users":[{"username":"x"}]})", "field \"users\": item 0: missing field \"discord_id\""},
        {R"({"users":[{"discord_id":1,"username":"a"},{"discord_id":1,"username":"b"}]})",
         "two users have the discord_id 1"},
        {R"({"sessions":[{"discord_id":1}]})",
         "field \"sessions\": item 0: needs exactly one of \"token\" and \"token_sha256\""},
        {R"({"playtests":[{"slug":"a","state":"Open","settings":{}}]})",
         "field \"playtests\": item 0: field \"state\": unknown PlaytestState \"Open\""},
        {R"([])", "expected a JSON object"},
    };
    for (const auto& c : cases) {
        // The directory need not exist, as none of the cases names a file.
        auto r = decode_state(Json::parse(c.json), "/nonexistent");
        ASSERT_FALSE(r.ok()) << c.json;
        EXPECT_EQ(r.error().text(), c.error);
    }
}

}  // namespace
}  // namespace brenmoor::devserver
