/*
 * Tests loading and saving of client.ini on files in scratch folders. Most cases compare the whole
 * record, the whole file or the whole error text, so that an unexpected change in any field or
 * line shows. Loads usually go through load_capturing, which collects the diagnostics next to the
 * result. The cases cover lenient parsing, the exact text of a save, round trips with awkward and
 * random values, failures, and the handling of the session token on disk.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <vector>

#include "build_info.hpp"
#include "scratch_dir.hpp"

// Tokens are protected with the user's secret store; on POSIX the test program points it at a
// scratch configuration folder (see secret_protect_posix_test.cpp).

// The cases name only the fields that differ from the defaults; g++ 12 warns about the rest.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace brenmoor {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClientSettings and outside the unnamed one below. PrintToString quotes and escapes the strings,
// which makes NULs and control bytes visible. A field left out here would make two unequal records
// print alike when they differ only in it.
void PrintTo(const ClientSettings& s, std::ostream* os) {
    *os << "{path=" << s.path << " token=" << testing::PrintToString(s.session_token)
        << " username=" << testing::PrintToString(s.username) << " maximize=" << s.maximize
        << " borderless=" << s.borderless << " width=" << s.width << " height=" << s.height
        << " server_url=" << testing::PrintToString(s.server_url)
        << " synced=" << testing::PrintToString(s.synced_playtest) << " auto_sync=" << s.auto_sync
        << " limit=" << s.download_limit << " synced_slug=" << testing::PrintToString(s.synced_slug)
        << " synced_timestamp=" << s.synced_timestamp
        << " playtest_folder=" << testing::PrintToString(s.playtest_folder) << "}";
}

namespace {

using harness::read_file;
using harness::ScratchDir;
using harness::write_file;

// The exact bytes saved for a record of defaults. It serves both as the file a first load creates
// and as the result of saving a record whose values all fell back, so a new setting or a changed
// default has to be entered here too.
const std::string kDefaultFile =
    "[client]\r\n"
    "session_token=\r\n"
    "username=\r\n"
    "maximize=true\r\n"
    "borderless=false\r\n"
    "width=1920\r\n"
    "height=1080\r\n"
    "server_url=\r\n"
    "synced_playtest=\r\n"
    "auto_sync=false\r\n"
    "download_limit=0\r\n"
    "synced_slug=\r\n"
    "synced_timestamp=0\r\n"
    "playtest_folder=\r\n";

// Diagnostics as the sink receives them, without a newline. The reason in brackets comes from
// check_server_url and the words around it from settings_from.
const std::string kNoScheme = "client.ini: ignoring server_url (server URL must start with http:// or https://); using the default";
const std::string kNoHost = "client.ini: ignoring server_url (server URL has no host name); using the default";

// One load's outcome together with the lines it reported, in order.
struct Loaded {
    Result<ClientSettings> settings;
    std::vector<std::string> diagnostics;
};

// The sink refers to the local vector, which works because load_settings calls it only before
// returning. Once it has returned, the lines are complete and can be moved out.
Loaded load_capturing(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    auto settings = load_settings(path, [&](std::string_view line) { lines.emplace_back(line); });
    return {std::move(settings), std::move(lines)};
}

// The key and its value without the line ending. The key must be in the file: otherwise `begin` is
// npos and substr throws std::out_of_range.
std::string session_token_line(const std::string& file) {
    const auto begin = file.find("session_token=");
    return file.substr(begin, file.find("\r\n", begin) - begin);
}

// Pairs file texts with the record they must load as. A nonsense value must cost only its own
// setting, and only an ignored server_url may leave a diagnostic.
TEST(LoadSettings, ReadsValuesAndFallsBackOnNonsense) {
    const std::string def = DEFAULT_SERVER_URL;
    // The expected records name just the fields that leave their defaults. User names lose the
    // characters that are not allowed before they are cut to 16: the 18 letters joined by hyphens
    // keep a to p. In the escapes case the NUL is appended separately, since a string built from
    // one literal would end at it. A limit of 0.3 is 314572.8 bytes, rounded to 314573, and
    // 0.0000001 is about 0.1 byte, which counts as no limit. A width of 0 is a value and does not
    // fall back.
    const struct {
        const char* name;
        std::string file;
        ClientSettings expected;
        std::vector<std::string> diagnostics;
    } cases[] = {
        {"empty file", "", {}, {}},
        {"no client section", "[other]\r\nusername=Someone\r\nwidth=5\r\n", {}, {}},
        {"other sections ignored",
         "[before]\r\nusername=bad1\r\n[client]\r\nusername=good\r\n[after]\r\nusername=bad2\r\n",
         {.username = "good"}, {}},
        {"comments", "; note\r\n# username=Commented\r\n[client]\r\n;width=5\r\n  # height=5\r\nusername=Real\r\n",
         {.username = "Real"}, {}},
        {"quotes",
         "[client]\r\nusername=\"Quoted\"\r\nsynced_playtest='My Game'\r\nserver_url=\"https://example.org/\"\r\n"
         "width='640'\r\n",
         {.username = "Quoted", .width = 640, .server_url = "https://example.org", .synced_playtest = "My Game"}, {}},
        {"whitespace trimmed",
         "[client]\r\n  username  =  padded \t\r\nsynced_playtest=   Spaced Out   \r\nsession_token=  abc  \r\n",
         {.session_token = "abc", .username = "padded", .synced_playtest = "Spaced Out"}, {}},
        {"escapes", "[client]\r\nsynced_playtest=C:\\\\games\\tnew\\x007f\\0end\r\n",
         {.synced_playtest = std::string("C:\\games\tnew\x7f") + '\0' + "end"}, {}},
        {"LF line endings", "[client]\nusername=lf\nwidth=1\n", {.username = "lf", .width = 1}, {}},

        {"username filtered", "[client]\r\nusername=J\xC3\xB6rg M\xC3\xBCller!\r\n", {.username = "JrgMller"}, {}},
        {"username of 20", "[client]\r\nusername=abcdefghij_KLMNOPQRS\r\n", {.username = "abcdefghij_KLMNO"}, {}},
        {"dropped characters do not count", "[client]\r\nusername=a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q-r\r\n",
         {.username = "abcdefghijklmnop"}, {}},

        {"maximize empty", "[client]\r\nmaximize=\r\n", {.maximize = true}, {}},
        {"maximize Off", "[client]\r\nmaximize=Off\r\n", {.maximize = false}, {}},
        {"maximize 0", "[client]\r\nmaximize=0\r\n", {.maximize = false}, {}},
        {"maximize No", "[client]\r\nmaximize=No\r\n", {.maximize = false}, {}},
        {"maximize FALSE", "[client]\r\nmaximize=FALSE\r\n", {.maximize = false}, {}},
        {"maximize nonsense", "[client]\r\nmaximize=nope\r\n", {.maximize = true}, {}},
        {"borderless YES", "[client]\r\nborderless=YES\r\n", {.borderless = true}, {}},
        {"borderless On", "[client]\r\nborderless=On\r\n", {.borderless = true}, {}},
        {"borderless 1", "[client]\r\nborderless=1\r\n", {.borderless = true}, {}},
        {"borderless True", "[client]\r\nborderless=True\r\n", {.borderless = true}, {}},
        {"borderless 2", "[client]\r\nborderless=2\r\n", {.borderless = false}, {}},
        {"borderless empty", "[client]\r\nborderless=\r\n", {.borderless = false}, {}},

        {"width +800", "[client]\r\nwidth=+800\r\n", {.width = 800}, {}},
        {"width -800", "[client]\r\nwidth=-800\r\n", {.width = 1920}, {}},
        {"width 800px", "[client]\r\nwidth=800px\r\n", {.width = 1920}, {}},
        {"width 2^32", "[client]\r\nwidth=4294967296\r\n", {.width = 1920}, {}},
        {"width 2^32-1", "[client]\r\nwidth=4294967295\r\n", {.width = 4294967295u}, {}},
        {"width 0", "[client]\r\nwidth=0\r\n", {.width = 0}, {}},
        {"width empty", "[client]\r\nwidth=\r\n", {.width = 1920}, {}},
        {"width plus only", "[client]\r\nwidth=+\r\n", {.width = 1920}, {}},
        {"width two signs", "[client]\r\nwidth=++8\r\n", {.width = 1920}, {}},
        {"height with zeros", "[client]\r\nheight=+0720\r\n", {.height = 720}, {}},
        {"height 1e3", "[client]\r\nheight=1e3\r\n", {.height = 1080}, {}},

        {"url trailing slashes", "[client]\r\nserver_url=https://example.org///\r\n",
         {.server_url = "https://example.org"}, {}},
        {"url capitals and spaces", "[client]\r\nserver_url=  HTTPS://Example.ORG/Path/  \r\n",
         {.server_url = "HTTPS://Example.ORG/Path"}, {}},
        {"url http with port", "[client]\r\nserver_url=http://localhost:8080\r\n",
         {.server_url = "http://localhost:8080"}, {}},
        {"url only slashes", "[client]\r\nserver_url=///\r\n", {}, {}},
        {"url without scheme", "[client]\r\nserver_url=example.org\r\n", {}, {kNoScheme}},
        {"url other scheme", "[client]\r\nserver_url=ftp://example.org\r\n", {}, {kNoScheme}},
        {"url scheme only", "[client]\r\nserver_url=https://\r\n", {}, {kNoHost}},
        {"url scheme and slash", "[client]\r\nserver_url=HTTP:///\r\n", {}, {kNoHost}},
        {"url slash after scheme", "[client]\r\nserver_url=https:///example.org\r\n", {}, {kNoHost}},
        {"url the default", "[client]\r\nserver_url=" + def + "\r\n", {}, {}},
        {"url the default with slash", "[client]\r\nserver_url=" + def + "/\r\n", {}, {}},
        {"later settings", "[client]\r\nauto_sync=Yes\r\ndownload_limit=+20\r\nsynced_slug=alpha\r\nsynced_timestamp=1700000000\r\nplaytest_folder= /mnt/games \r\n",
         {.auto_sync = true, .download_limit = 20u << 20, .synced_slug = "alpha", .synced_timestamp = 1700000000,
          .playtest_folder = "/mnt/games"}, {}},
        {"later settings fall back", "[client]\r\nauto_sync=maybe\r\ndownload_limit=-1\r\nsynced_timestamp=soon\r\n", {}, {}},
        // A download limit that is not whole MiB/s, to the byte; one under 1 byte per second is none.
        {"half a MiB/s", "[client]\r\ndownload_limit=0.5\r\n", {.download_limit = 512u << 10}, {}},
        {"a rounded limit", "[client]\r\ndownload_limit=0.3\r\n", {.download_limit = 314573}, {}},
        {"a limit under 1 B/s", "[client]\r\ndownload_limit=0.0000001\r\n", {}, {}},
        {"a limit of an exponent", "[client]\r\ndownload_limit=1e3\r\n", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that no file of an earlier one can be read.
        ScratchDir dir;
        const auto path = dir / "client.ini";
        write_file(path, c.file);
        const auto loaded = load_capturing(path);
        ASSERT_TRUE(loaded.settings.ok()) << loaded.settings.error().text();
        // The cases cannot know the scratch folder, so the path is filled in here; the comparison
        // covers every field, the path included.
        ClientSettings expected = c.expected;
        expected.path = path;
        EXPECT_EQ(*loaded.settings, expected);
        EXPECT_EQ(loaded.diagnostics, c.diagnostics);
        // This holds for ignored values too: a rejected server_url stays in the file until the
        // next save.
        EXPECT_EQ(read_file(path), c.file) << "loading never rewrites an existing file";
    }
}

// The only case here that checks the default sink, which the overload without a sink argument
// passes on.
TEST(LoadSettings, IgnoredServerUrlIsReportedOnStandardError) {
    ScratchDir dir;
    write_file(dir / "client.ini", "[client]\r\nserver_url=https://\r\n");
    testing::internal::CaptureStderr();
    const auto settings = load_settings(dir / "client.ini");
    // Reading the captured text also ends the capture, so it comes before the assertion that can
    // leave the test. The newline at the end is added by the sink and is not part of the
    // diagnostic.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "client.ini: ignoring server_url (server URL has no host name); using the default\n");
    ASSERT_TRUE(settings.ok());
    // The ignored URL leaves server_url empty, which stands for the default server.
    EXPECT_EQ(effective_server_url(*settings), DEFAULT_SERVER_URL);
}

// A first load has two results, the record returned and the file left behind, and both must show
// the same defaults.
TEST(LoadSettings, MissingFileIsCreatedWithDefaults) {
    ScratchDir dir;
    const auto path = dir / "client.ini";
    const auto loaded = load_capturing(path);
    ASSERT_TRUE(loaded.settings.ok()) << loaded.settings.error().text();
    EXPECT_EQ(*loaded.settings, ClientSettings{.path = path});
    EXPECT_EQ(read_file(path), kDefaultFile);
    // The defaults are returned without passing through settings_from, so there is nothing to
    // report.
    EXPECT_TRUE(loaded.diagnostics.empty());
}

TEST(LoadSettings, FailsOnFilesItCannotParse) {
    ScratchDir dir;
    const auto path = dir / "client.ini";
    const std::string path_text = path.string();
    const struct {
        const char* name;
        std::string file;
        std::string error;
    } cases[] = {
        {"unterminated header", "[client\r\nusername=x\r\n", "parsing " + path_text + ": line 1: unterminated section header"},
        {"prose", "[client]\r\nusername=x\r\nhello world\r\n",
         "parsing " + path_text + ": line 3: expected a [section] header, a key=value pair or a comment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same path, so each write replaces the file of the case before.
        write_file(path, c.file);
        const auto loaded = load_capturing(path);
        ASSERT_FALSE(loaded.settings.ok());
        EXPECT_EQ(loaded.settings.error().text(), c.error);
        EXPECT_EQ(read_file(path), c.file) << "a file that cannot be parsed is left alone";
    }

    // A folder does exist, so the load does not take the way of a missing file and tries no
    // defaults; the error comes from reading it.
    std::filesystem::create_directory(dir / "folder.ini");
    const auto folder = load_capturing(dir / "folder.ini");
    ASSERT_FALSE(folder.settings.ok());
    EXPECT_EQ(folder.settings.error().text(), "parsing " + (dir / "folder.ini").string() + ": is a directory");
}

TEST(SaveSettings, WritesTheNineLinesWithEscapes) {
    ScratchDir dir;
    // Values chosen for their text form: a width of 0, the largest 32-bit height, a limit of 20
    // MiB/s given in bytes, and a name with a tab, a backslash, a NUL, control characters, a line
    // break and a quote. \xC2\x85 is the UTF-8 form of the control character U+0085.
    const ClientSettings settings{
        .path = dir / "client.ini",
        .username = "Bob_1",
        .maximize = false,
        .borderless = true,
        .width = 0,
        .height = 4294967295u,
        .server_url = "http://h:1",
        .synced_playtest = std::string("Tab\there \\ nul") + '\0' + "\x1b[0m\x7f\xC2\x85\r\n\"",
        .auto_sync = true,
        .download_limit = 20u << 20,
        .synced_slug = "alpha",
        .synced_timestamp = 1700000000,
        .playtest_folder = "D:\\Games\\Playtests",
    };
    ASSERT_TRUE(save_settings(settings).ok());
    // The whole file is compared, so the order of the lines counts as well. U+0085 comes out as
    // one escape, \x0085, and not as one for each of its two bytes. The single quote mark at the
    // end stays as it is, and the backslashes of the folder are doubled.
    EXPECT_EQ(read_file(settings.path),
              "[client]\r\n"
              "session_token=\r\n"
              "username=Bob_1\r\n"
              "maximize=false\r\n"
              "borderless=true\r\n"
              "width=0\r\n"
              "height=4294967295\r\n"
              "server_url=http://h:1\r\n"
              "synced_playtest=Tab\\there \\\\ nul\\0\\x001b[0m\\x007f\\x0085\\r\\n\"\r\n"
              "auto_sync=true\r\n"
              "download_limit=20\r\n"
              "synced_slug=alpha\r\n"
              "synced_timestamp=1700000000\r\n"
              "playtest_folder=D:\\\\Games\\\\Playtests\r\n");
}

// A limit of whole MiB/s is written as before; any other comes back as the same bytes.
TEST(SaveSettings, ADownloadLimitRoundTripsToTheByte) {
    // The values walk through both forms of the text. 0 and the last one are whole MiB; the last
    // is 4294967295 MiB/s, the highest rate the parser accepts. The others need decimals: 1 is
    // written as 0.000001 and read as 1.048576 bytes, which rounds to 1, and 314573 is written as
    // 0.3000002 and read as about 314573.01.
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{314573}, std::uint64_t{512} << 10,
                                      (std::uint64_t{20} << 20) + 1, std::uint64_t{4294967295u} << 20}) {
        ScratchDir dir;
        ClientSettings settings;
        settings.path = dir / "client.ini";
        settings.download_limit = limit;
        ASSERT_TRUE(save_settings(settings).ok());
        const auto loaded = load_settings(settings.path);
        ASSERT_TRUE(loaded.ok()) << limit;
        EXPECT_EQ(loaded->download_limit, limit);
    }
    ScratchDir dir;
    ClientSettings half;
    half.path = dir / "client.ini";
    half.download_limit = 512u << 10;
    ASSERT_TRUE(save_settings(half).ok());
    // The line breaks on both sides pin the whole value, so that "0.50" or "0.5000000" would not
    // pass.
    EXPECT_NE(read_file(half.path).find("\r\ndownload_limit=0.5\r\n"), std::string::npos);
}

// A save writes only what the record holds, so comments, other sections and unknown keys are gone
// afterwards. The file names the default server with a slash at the end, which loads as an empty
// server_url; that is why the result equals the file of defaults.
TEST(SaveSettings, RewritesTheWholeFileWithoutLeftovers) {
    ScratchDir dir;
    const auto path = dir / "client.ini";
    write_file(path, "; my notes\r\n[other]\r\nkey=value\r\n[client]\r\nunknown=1\r\nserver_url=" +
                         std::string(DEFAULT_SERVER_URL) + "/\r\n");
    auto loaded = load_capturing(path);
    ASSERT_TRUE(loaded.settings.ok());
    ASSERT_TRUE(save_settings(*loaded.settings).ok());
    EXPECT_EQ(read_file(path), kDefaultFile);
    // Listing the folder would show a temporary file under whatever name it has.
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) entries.push_back(entry.path());
    EXPECT_EQ(entries, std::vector<std::filesystem::path>{path}) << "no temporary file is left beside it";
}

TEST(SaveSettings, FailsWithPathContextWhenTheFolderIsMissing) {
    ScratchDir dir;
    const auto path = dir / "missing" / "client.ini";
    // The error names the temporary file, which is created beside the target. The part of its name
    // between "client.ini." and ".tmp" is not fixed here, so only the beginning and the end of the
    // message are compared.
    const std::string prefix = "writing " + path.string() + ": cannot create " + path.string() + ".";

    const auto saved = save_settings(ClientSettings{.path = path, .session_token = "never-shown-token"});
    ASSERT_FALSE(saved.ok());
    const std::string error = saved.error().text();
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(error.ends_with(".tmp: No such file or directory")) << error;
    // The token has already been protected when the write fails; the message must not carry it in
    // any case.
    EXPECT_EQ(error.find("never-shown-token"), std::string::npos);

    // Loading from the missing folder tries to save the defaults, so it fails with the "writing"
    // context and not with "parsing".
    const auto loaded = load_capturing(path);
    ASSERT_FALSE(loaded.settings.ok()) << "the defaults cannot be written, so the load fails";
    EXPECT_EQ(loaded.settings.error().text().substr(0, prefix.size()), prefix);
    // Neither the save nor the load may create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Saves and reloads records whose strings could be mistaken for INI syntax, escapes or protected
// values; each must come back equal in every field and without a diagnostic.
TEST(SaveSettings, EverythingWrittenLoadsBackUnchanged) {
    ScratchDir dir;
    const auto path = dir / "client.ini";
    // Picked by hand: quotes and outer spaces, which the reader strips from plain values, a token
    // that starts with a NUL, and texts that look like protected values. The look-alike token is
    // protected like any other and comes back unchanged. The look-alike synced_playtest is not a
    // token, so nothing tries to open it.
    std::vector<ClientSettings> records = {
        {.session_token = "\"quoted token\"", .username = "A", .server_url = "https://example.org"},
        {.session_token = " spaced ", .synced_playtest = "'single'"},
        {.session_token = std::string("\0\r\n\\", 4), .width = 4294967295u, .height = 0, .synced_playtest = "  "},
        {.session_token = "aes256gcm:not-really-protected", .synced_playtest = "dpapi:AAAA"},
    };
    // The fixed seed gives the same records on every run, so a failure can be repeated.
    std::mt19937 random(7);
    // The characters that mean something to the INI reader, plus "x" and "0", which can follow a
    // backslash in an escape. The length is passed because the literal starts with a NUL. The last
    // four bytes are mostly not valid UTF-8 in the order they are drawn, so values of arbitrary
    // bytes must survive too.
    const std::string bytes = std::string("\0\x01\t\r\n \"'\\x=;#[]aZ0", 19) + "\xC2\x85\x9F\xFF";
    // Only characters that the user name filter keeps. With the limit of 16 below, loading cannot
    // shorten a name, which would break the comparison.
    const std::string name_chars = "abcXYZ019_";
    const auto random_text = [&](const std::string& alphabet, std::size_t max_length) {
        // Any length from 0 to max_length, so empty strings occur as well; the spaces are then all
        // overwritten.
        std::string s(random() % (max_length + 1), ' ');
        for (char& c : s) c = alphabet[random() % alphabet.size()];
        return s;
    };
    for (int i = 0; i < 100; ++i) {
        // The members of a braced list are evaluated in order, which keeps the sequence of random
        // numbers the same everywhere. The "h" after the scheme gives the URL a host even when the
        // random part is empty, so that it is not rejected on loading.
        records.push_back({
            .session_token = random_text(bytes, 40),
            .username = random_text(name_chars, 16),
            .maximize = random() % 2 == 0,
            .borderless = random() % 2 == 0,
            .width = static_cast<std::uint32_t>(random()),
            .height = static_cast<std::uint32_t>(random()),
            .server_url = random() % 2 ? "" : "http://h" + random_text(name_chars, 8),
            .synced_playtest = random_text(bytes, 40),
        });
    }
    for (ClientSettings& record : records) {
        // All records go to the same path, so each save also has to replace the longer or shorter
        // file of the one before.
        record.path = path;
        ASSERT_TRUE(save_settings(record).ok());
        const auto loaded = load_capturing(path);
        ASSERT_TRUE(loaded.settings.ok()) << loaded.settings.error().text();
        // Stops at the first record that differs, as later ones would only repeat the failure.
        ASSERT_EQ(*loaded.settings, record);
        ASSERT_TRUE(loaded.diagnostics.empty());
    }
}

TEST(SessionToken, IsNeverWrittenInTheClear) {
    ScratchDir dir;
    const auto path = dir / "client.ini";

    // Written by this client: protected, and read back.
    ASSERT_TRUE(save_settings(ClientSettings{.path = path, .session_token = "tok-4f1c9e"}).ok());
    std::string file = read_file(path);
    EXPECT_EQ(file.find("tok-4f1c9e"), std::string::npos);
    // The search above would also pass if the token had been dropped; this makes sure that
    // something was stored.
    EXPECT_NE(session_token_line(file), "session_token=");
    auto loaded = load_capturing(path);
    ASSERT_TRUE(loaded.settings.ok());
    EXPECT_EQ(loaded.settings->session_token, "tok-4f1c9e");

    // Written by hand: used as it is, and protected on the next save.
    write_file(path, "[client]\r\nsession_token=plain-7d2a\r\n");
    loaded = load_capturing(path);
    ASSERT_TRUE(loaded.settings.ok());
    // A value that was never protected is used as it stands, so a token entered by hand works at
    // once.
    EXPECT_EQ(loaded.settings->session_token, "plain-7d2a");
    // Saving the loaded record unchanged is enough to replace the plain token by a protected one.
    ASSERT_TRUE(save_settings(*loaded.settings).ok());
    file = read_file(path);
    EXPECT_EQ(file.find("plain-7d2a"), std::string::npos);
    // The second load shows that the protected form opens to the same token.
    loaded = load_capturing(path);
    ASSERT_TRUE(loaded.settings.ok());
    EXPECT_EQ(loaded.settings->session_token, "plain-7d2a");
}

// A damaged value does not fail the load. It is treated like a plain token, so the session token
// becomes the stored text itself.
TEST(SessionToken, TamperedProtectedValueIsTakenAsPlain) {
    ScratchDir dir;
    const auto path = dir / "client.ini";
    ASSERT_TRUE(save_settings(ClientSettings{.path = path, .session_token = "tok-93b0"}).ok());
    std::string file = read_file(path);
    const std::string line = session_token_line(file);
    // Just the value, so that the change below cannot touch the key.
    std::string stored = line.substr(std::string("session_token=").size());
    // Near the end: the authentication tag (or signature) of any scheme sits there.
    char& victim = stored[stored.size() - 5];
    // The character always changes, and to another base64 letter, so the text still decodes and
    // the damage is found only when the value is opened. The fifth place from the end lies before
    // any padding.
    victim = victim == 'A' ? 'B' : 'A';
    // The new line is as long as the old one, and the rest of the file stays the same.
    file.replace(file.find(line), line.size(), "session_token=" + stored);
    write_file(path, file);

    const auto loaded = load_capturing(path);
    ASSERT_TRUE(loaded.settings.ok());
    // The whole stored text is expected, marker included, and not the token that was saved.
    EXPECT_EQ(loaded.settings->session_token, stored);
}

}  // namespace
}  // namespace brenmoor
