/*
 * Pins the exact output of the playtest rules with GoogleTest: mount points, source summaries,
 * texts chosen by role, slugs, announcement modes, role labels and Unicode trimming. Many of the
 * tests loop over a table of inputs and expected results and check each row with the same one or
 * two calls. Two builders, github and role_settings, supply records with known field values, so a
 * row states only what matters to it. The tests share no mutable state and can run in any order.
 * Expected strings are compared whole, so a change in spacing or wording of a summary or error
 * message fails here.
 */
#include "lib/playtest_helpers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmoor {
namespace {

// White space goes first, then separators are unified and empty components dropped, so leading,
// trailing and doubled slashes vanish together. Input holding nothing but slashes or white space
// gives "", the playtest root.
TEST(MountPoint, Normalises) {
    struct Case {
        std::string_view mount;
        std::string_view expected;
    };
    // Traced: the second row is trimmed to \Data\\Maps\, becomes /Data//Maps/ and keeps only its
    // two non-empty components, giving Data/Maps. Only the exact components "." and ".." are
    // refused, so "..." and ".hidden" pass, and the space inside "My Maps" survives because
    // trimming touches the outer ends only.
    const Case cases[] = {
        {"  /Data//Maps/  ", "Data/Maps"},
        {"  \\Data\\\\Maps\\  ", "Data/Maps"},
        {"/", ""},
        {"", ""},
        {"   ", ""},
        {"a/b/c", "a/b/c"},
        {"\ta/b\n", "a/b"},
        {"...", "..."},
        {".hidden/x", ".hidden/x"},
        {"My Maps/v1.2", "My Maps/v1.2"},
    };
    for (const auto& c : cases) {
        Result<std::string> mount = normalize_mount_point(c.mount);
        // ASSERT rather than EXPECT: a failed result has no value to dereference on the next line,
        // so the test must stop here.
        ASSERT_TRUE(mount.ok()) << c.mount << ": " << mount.error().text();
        EXPECT_EQ(*mount, c.expected) << c.mount;
    }
}

TEST(MountPoint, RejectsTheFirstBadComponent) {
    struct Case {
        std::string_view mount;
        std::string_view error;
    };
    // The first row shows that '\' already separates when components are checked, and the last
    // that the text is trimmed before that. "a/../C:" holds two bad components and the message
    // names the leftmost.
    const Case cases[] = {
        {"..\\x", "invalid mount point component: '..'"},
        {"a/./b", "invalid mount point component: '.'"},
        {"C:/x", "invalid mount point component: 'C:'"},
        {"x/a:b", "invalid mount point component: 'a:b'"},
        {"a/../C:", "invalid mount point component: '..'"},
        {"  ..  ", "invalid mount point component: '..'"},
    };
    for (const auto& c : cases) {
        Result<std::string> mount = normalize_mount_point(c.mount);
        // Stops the test if the mount was accepted, since error() is read next.
        ASSERT_FALSE(mount.ok()) << c.mount;
        EXPECT_EQ(mount.error().text(), c.error);
    }
}

// Release and asset fields are fixed, so each GitHub summary starts with "v1.4 / game.zip" and
// rows differ only through the four arguments. Both flags stay false unless the caller sets them
// afterwards.
GithubReleaseSource github(std::string mount, bool extract, std::string root, std::string filter) {
    GithubReleaseSource source;
    source.release_id = 11;
    source.release_tag = "v1.4";
    source.asset_id = 22;
    source.asset_name = "game.zip";
    source.mount = std::move(mount);
    source.extract = extract;
    source.root = std::move(root);
    source.filter = std::move(filter);
    return source;
}

TEST(SourceSummary, DescribesEachKind) {
    LocalSource flagged{"builds/latest", "Data/Maps", true, true};
    GithubReleaseSource github_flagged = github("", false, "", "");
    github_flagged.wait_for_open = true;
    struct Case {
        SourceConfig source;
        std::string_view expected;
    };
    // The bytes E2 86 92 are the arrow U+2192. A mount of one space is not empty, so the arrow
    // still appears and the space is printed as stored before the '/'. Root and filter show only
    // when extract is true: the fourth row sets both and prints neither. When shown they are
    // trimmed, and a blank one is left out.
    const Case cases[] = {
        {LocalSource{"builds/latest", "", false, false}, "Local: builds/latest"},
        {flagged, "Local: builds/latest \xE2\x86\x92 Data/Maps/  [developers only]  [waits for open]"},
        {LocalSource{"p", " ", false, false}, "Local: p \xE2\x86\x92  /"},
        {github("", false, "Game", "*.dll"), "GitHub: v1.4 / game.zip"},
        {github("", true, "", ""), "GitHub: v1.4 / game.zip (extracted)"},
        {github("", true, "  ", "  *.dll  "), "GitHub: v1.4 / game.zip (extracted, filter: *.dll)"},
        {github("", true, " Game ", ""), "GitHub: v1.4 / game.zip (extracted, root: Game)"},
        {github("bin", true, "Game", "*.dll"),
         "GitHub: v1.4 / game.zip (extracted, root: Game, filter: *.dll) \xE2\x86\x92 bin/"},
        {github_flagged, "GitHub: v1.4 / game.zip  [waits for open]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source_summary(c.source), c.expected);
    }
}

// All six texts differ, so a wrong pick cannot pass unnoticed. The outer spaces in the developer
// command line prove that the chosen text is returned untrimmed.
PlaytestSettings role_settings() {
    PlaytestSettings settings;
    settings.command_line = "game.exe -log";
    settings.developer_command_line = " game.exe -dev ";
    settings.admin_command_line = "game.exe -admin";
    settings.init = "init";
    settings.init_developer = "init dev";
    settings.init_admin = "init admin";
    return settings;
}

// The comparison is case-sensitive and looks at the end of the name only, so ".zip.txt" fails
// although it contains ".zip".
TEST(SourceSummary, OnlyZipAnd7zAssetsUnpackByTheirExactEnding) {
    EXPECT_TRUE(is_extractable_asset("game.zip"));
    EXPECT_TRUE(is_extractable_asset("game.7z"));
    EXPECT_FALSE(is_extractable_asset("game.ZIP"));
    EXPECT_FALSE(is_extractable_asset("game.7Z"));
    EXPECT_FALSE(is_extractable_asset("game.tar.gz"));
    EXPECT_FALSE(is_extractable_asset(".zip.txt"));
}

// Role names match by exact case: "administrator" is treated like an unknown role and gets the
// general texts, as does having no role at all.
TEST(PerRoleChoice, PicksByExactRoleName) {
    const PlaytestSettings settings = role_settings();
    struct Case {
        std::optional<std::string> role;
        std::string_view command_line;
        std::string_view init;
    };
    const Case cases[] = {
        {"Developer", " game.exe -dev ", "init dev"},
        {"Administrator", "game.exe -admin", "init admin"},
        {"Guest", "game.exe -log", "init"},
        {"administrator", "game.exe -log", "init"},
        {"Tester", "game.exe -log", "init"},
        {std::nullopt, "game.exe -log", "init"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(command_line_for_role(settings, c.role), c.command_line) << c.role.value_or("none");
        EXPECT_EQ(init_for_role(settings, c.role), c.init) << c.role.value_or("none");
    }
}

// Blank means Unicode white space, not just empty: the no-break space in init_developer would
// survive an ASCII trim, yet it must still fall back to init.
TEST(PerRoleChoice, BlankFallsBackToTheGeneralText) {
    PlaytestSettings settings = role_settings();
    settings.developer_command_line = " \t\n";
    settings.admin_command_line = "";
    settings.init_developer = "\xC2\xA0";  // no-break space
    settings.init_admin = "  ";
    for (const std::string role : {"Developer", "Administrator"}) {
        EXPECT_EQ(command_line_for_role(settings, role), "game.exe -log") << role;
        EXPECT_EQ(init_for_role(settings, role), "init") << role;
    }
}

TEST(Slug, FromName) {
    struct Case {
        std::string_view name;
        std::string_view slug;
    };
    // Bytes of non-ASCII letters count as other characters and are not transliterated. In "Café
    // été" the run é, space, é collapses into one '-', the t stays and the final é leaves no
    // trailing '-', giving "caf-t".
    const Case cases[] = {
        {"Alpha Test #2 (EU)", "alpha-test-2-eu"},
        {"Beta", "beta"},
        {"  --Beta--  ", "beta"},
        {"#1 Night", "1-night"},
        {"\xC3\x89t\xC3\xA9 Test", "t-test"},    // "Été Test"
        {"Caf\xC3\xA9 \xC3\xA9t\xC3\xA9", "caf-t"},  // "Café été"
        {"!!!", "playtest"},
        {"\xC3\xA9\xC3\xA9", "playtest"},
        {"", "playtest"},
        {"v1.2.3", "v1-2-3"},
        {"MiXeD_Case", "mixed-case"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slug_from_name(c.name), c.slug) << c.name;
    }
}

TEST(Announcements, SettingAModeReplacesThePairAtTheEnd) {
    using E = AnnounceEvent;
    using M = AnnounceMode;
    std::vector<AnnouncePair> events{{E::UserBanned, M::Message}, {E::PlaytestOpen, M::Alert}};

    // The old pair is removed before the new one is appended, so UserBanned moves from the front
    // to the back; order matters in these vector comparisons.
    set_announce_mode(events, E::UserBanned, M::Alert);
    EXPECT_EQ(events, (std::vector<AnnouncePair>{{E::PlaytestOpen, M::Alert}, {E::UserBanned, M::Alert}}));

    // Disabled is stored as the absence of a pair, so the entry disappears instead of staying with
    // a Disabled mode.
    set_announce_mode(events, E::UserBanned, M::Disabled);
    EXPECT_EQ(events, (std::vector<AnnouncePair>{{E::PlaytestOpen, M::Alert}}));

    // Duplicates from the wire all go.
    std::vector<AnnouncePair> doubled{{E::NewUser, M::Alert}, {E::BuildFailed, M::Message}, {E::NewUser, M::Message}};
    set_announce_mode(doubled, E::NewUser, M::Message);
    EXPECT_EQ(doubled, (std::vector<AnnouncePair>{{E::BuildFailed, M::Message}, {E::NewUser, M::Message}}));
}

// A pair stored as Disabled and an event with no pair must look the same: neither is counted, and
// both look up as Disabled, as NewUser and UserUnbanned show below.
TEST(Announcements, CountsAndLooksUpModes) {
    using E = AnnounceEvent;
    using M = AnnounceMode;
    EXPECT_EQ(count_enabled_events({{E::NewUser, M::Disabled}}), 0u);
    EXPECT_EQ(count_enabled_events({}), 0u);
    const std::vector<AnnouncePair> events{
        {E::NewUser, M::Disabled}, {E::PlaytestOpen, M::Alert}, {E::BuildFinished, M::Message}};
    EXPECT_EQ(count_enabled_events(events), 2u);

    EXPECT_EQ(announce_mode_for(events, E::PlaytestOpen), M::Alert);
    EXPECT_EQ(announce_mode_for(events, E::BuildFinished), M::Message);
    EXPECT_EQ(announce_mode_for(events, E::NewUser), M::Disabled);
    EXPECT_EQ(announce_mode_for(events, E::UserUnbanned), M::Disabled);
}

// The super administrator flag outranks any role, even a missing one. A role string the program
// does not know, such as "Tester", is shown unchanged.
TEST(RoleLabel, Precedence) {
    EXPECT_EQ(role_label(true, "Guest"), "Super Admin");
    EXPECT_EQ(role_label(true, std::nullopt), "Super Admin");
    EXPECT_EQ(role_label(false, "Administrator"), "Administrator");
    EXPECT_EQ(role_label(false, "Tester"), "Tester");
    EXPECT_EQ(role_label(false, std::nullopt), "Unauthenticated");
}

// Trimming works on whole code points, not bytes: A0 is the last byte of a no-break space, but
// alone it is ill-formed and must stay.
TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_white_space(" \t\r\n x y \v\f"), "x y");
    EXPECT_EQ(trim_white_space("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
    EXPECT_EQ(trim_white_space("\xC3\xA9"), "\xC3\xA9");      // é stays
    EXPECT_EQ(trim_white_space("x\xA0"), "x\xA0");            // a stray continuation byte stays
    EXPECT_TRUE(is_blank(" \xE2\x80\x83 "));                  // em space
    EXPECT_FALSE(is_blank(" . "));
}

}  // namespace
}  // namespace brenmoor
