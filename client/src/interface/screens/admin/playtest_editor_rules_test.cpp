/*
 * Tests the editor's rules without drawing, by changing a PlaytestEditor's fields the way the
 * screen's controls do. The earlier tests open a small playtest, edit it and check whether it is
 * dirty and what a save would send. The confirmation tests play the server's part by calling
 * apply_save_confirmation with a chosen editor number. Source moves and pattern counting are
 * checked at the end with tables of cases.
 */
#include "screens/admin/playtest_editor_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenmoor {
namespace {

using ::testing::ElementsAre;

// Sets just enough for an editor to open; tests that need sources or other texts add them to the
// result.
PlaytestDetail detail(std::string name, std::vector<std::string> roles) {
    PlaytestDetail d;
    d.slug = "alpha";
    d.settings.name = std::move(name);
    d.settings.roles = std::move(roles);
    d.settings.command_line = "game.exe";
    return d;
}

LocalSource local(std::string path) { return LocalSource{std::move(path), "", false, false}; }

GithubReleaseSource github(std::string asset) {
    GithubReleaseSource source;
    source.asset_name = std::move(asset);
    return source;
}

TEST(PlaytestEditorRules, OpeningAndUndoneEditsLeaveTheCopyClean) {
    // The draft keeps the blanks around the name while the baseline holds it trimmed. Typing the
    // trimmed name next therefore changes nothing.
    PlaytestEditor editor = open_from(1, detail("  Alpha  ", {"Administrator"}));
    EXPECT_FALSE(has_unsaved_changes(editor)) << "the name is compared trimmed";
    editor.draft.name = "Alpha";
    EXPECT_FALSE(has_unsaved_changes(editor));
    editor.roles["Guest"];  // a checkbox drawn for an absent role adds it unticked
    EXPECT_FALSE(has_unsaved_changes(editor));
    editor.roles["Guest"] = true;
    EXPECT_TRUE(has_unsaved_changes(editor));
    editor.roles["Guest"] = false;
    EXPECT_FALSE(has_unsaved_changes(editor));
    // Only a trailing space is new. Trimming is for the name alone, so this counts as an edit.
    editor.draft.command_line = "game.exe ";
    EXPECT_TRUE(has_unsaved_changes(editor)) << "every other text counts as typed";

    const PlaytestEditor fresh = open_new(2);
    EXPECT_FALSE(fresh.slug);
    EXPECT_FALSE(has_unsaved_changes(fresh));
    EXPECT_THAT(to_settings(fresh).roles, ElementsAre("Administrator"));
}

// Every field of the record, each set apart from its default, goes out of a save as it came in:
// a field the editor has no control for is carried, not reset.
TEST(PlaytestEditorRules, ASaveSendsEveryFieldAsOpened) {
    // The name has no outer blanks and the roles are already in byte order. Otherwise to_settings
    // would alter them and the whole-record comparison at the end would fail.
    PlaytestDetail d = detail("Alpha", {"Administrator", "Guest"});
    PlaytestSettings& s = d.settings;
    s.sources = {local("builds"), github("game.zip")};
    s.init = "a";
    s.init_admin = "b";
    s.init_developer = "c";
    s.admin_command_line = "admin.exe";
    s.developer_command_line = "dev.exe";
    s.preserve = "saves/*";
    s.exclude = "*.pdb";
    PlaytestEditor editor = open_from(1, d);
    EXPECT_FALSE(has_unsaved_changes(editor));
    EXPECT_EQ(begin_save(editor).settings, s);
}

TEST(PlaytestEditorRules, RolesGoOutInByteOrderAndUnknownOnesSurvive) {
    // "Tester" stands for a role without a checkbox. It is listed first here but goes out last,
    // because the map sorts the names.
    PlaytestEditor editor = open_from(1, detail("Alpha", {"Tester", "Administrator"}));
    EXPECT_THAT(to_settings(editor).roles, ElementsAre("Administrator", "Tester"));
    editor.roles["Guest"] = true;
    editor.roles["Developer"] = true;
    EXPECT_THAT(begin_save(editor).settings.roles, ElementsAre("Administrator", "Developer", "Guest", "Tester"));
}

TEST(PlaytestEditorRules, SourcesDifferByKindAndEveryField) {
    PlaytestDetail d = detail("Alpha", {"Administrator"});
    d.settings.sources = {local("a"), github("g.zip")};
    PlaytestEditor editor = open_from(1, d);
    EXPECT_FALSE(has_unsaved_changes(editor));
    // Position 1 must hold the GitHub source, or std::get throws.
    std::get<GithubReleaseSource>(editor.draft.sources[1]).extract = true;
    EXPECT_TRUE(has_unsaved_changes(editor));
    // The same texts stand in the same places, and only the kind of the second source differs.
    editor.draft.sources = {local("a"), local("g.zip")};
    EXPECT_TRUE(has_unsaved_changes(editor));
    editor.draft.sources = {local("a")};
    EXPECT_TRUE(has_unsaved_changes(editor));
}

TEST(PlaytestEditorRules, ACreatedPlaytestTakesItsSlugFromTheConfirmation) {
    PlaytestEditor editor = open_new(7);
    editor.draft.name = "Beta";
    const SavePlaytestRequest first = begin_save(editor);
    EXPECT_FALSE(first.slug);
    EXPECT_EQ(first.settings.name, "Beta");
    // begin_save leaves the baseline alone, so "Beta" is still compared with the empty name the
    // editor opened with.
    EXPECT_TRUE(has_unsaved_changes(editor)) << "dirty until the server confirms";

    // An edit between the save and its confirmation: the baseline has to come from pending_save.
    // Taking the current draft would mark this text as saved when it was never sent.
    editor.draft.init = "edited after the save";
    ASSERT_TRUE(apply_save_confirmation(editor, 7, "beta"));
    EXPECT_EQ(editor.slug, "beta");
    EXPECT_EQ(editor.baseline, first.settings);
    EXPECT_FALSE(editor.pending_save);
    EXPECT_TRUE(has_unsaved_changes(editor)) << "edits made after the save stay unsaved";
    // The second save carries the slug learned from the first, and with no edit before its
    // confirmation the editor ends up clean.
    EXPECT_EQ(begin_save(editor).slug, "beta");
    ASSERT_TRUE(apply_save_confirmation(editor, 7, "beta"));
    EXPECT_FALSE(has_unsaved_changes(editor));
}

TEST(PlaytestEditorRules, ALateConfirmationNeverReachesANewerEditor) {
    PlaytestEditor first = open_new(1);
    first.draft.name = "Gamma";
    (void)begin_save(first);
    // The first editor is closed and another one opened before the confirmation arrives.
    PlaytestEditor second = open_new(2);
    second.draft.name = "Delta";
    (void)begin_save(second);
    // The confirmation names editor 1 and this is editor 2, so it is turned away before anything
    // is touched. The slug stays empty and the editor's own save stays pending.
    EXPECT_FALSE(apply_save_confirmation(second, 1, "gamma"));
    EXPECT_FALSE(second.slug);
    EXPECT_TRUE(second.pending_save);
    EXPECT_TRUE(has_unsaved_changes(second));
}

TEST(PlaytestEditorRules, ASourceMovesPastItsNeighbourOfTheSameKind) {
    const std::vector<SourceConfig> start = {local("one"), github("two.zip"), local("three"), github("four.zip")};
    struct Case {
        std::size_t position;
        bool up;
        std::vector<SourceConfig> result;
    };
    // The first two cases make the same swap from either end. Position 9 lies beyond the four
    // sources and must leave the list as it is.
    const std::vector<Case> cases = {
        {0, false, {local("three"), github("two.zip"), local("one"), github("four.zip")}},
        {2, true, {local("three"), github("two.zip"), local("one"), github("four.zip")}},
        {1, false, {local("one"), github("four.zip"), local("three"), github("two.zip")}},
        {0, true, start},   // first of its kind
        {3, false, start},  // last of its kind
        {2, false, start},  // last local source, though not the last row
        {9, false, start},
    };
    for (const Case& c : cases) {
        // Each case works on a fresh copy, so one move cannot affect the next.
        std::vector<SourceConfig> sources = start;
        move_source_within_kind(sources, c.position, c.up);
        EXPECT_EQ(sources, c.result) << c.position << (c.up ? " up" : " down");
    }
}

TEST(PlaytestEditorRules, PatternsAreCountedBetweenLineBreaksAndSemicolons) {
    struct Case {
        const char* text;
        std::size_t count;
    };
    for (const Case& c : std::vector<Case>{{"*.pdb;; symbols/*\n\n", 2},
                                           {"", 0},
                                           {" ; \r\n\t", 0},
                                           {"a\rb\nc;d", 4},
                                           {"  saves/*  ", 1}}) {
        EXPECT_EQ(pattern_count(c.text), c.count) << c.text;
    }
}

}  // namespace
}  // namespace brenmoor
