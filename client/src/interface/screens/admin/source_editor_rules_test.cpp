/*
 * Checks the dialog rules without drawing anything: editors are opened, their fields set as if
 * typed, and the resulting list or error compared. The tests cover the order in which apply
 * reports errors, what it normalises or drops before storing, and when choosing a release forgets
 * the asset. Where one list is passed through several applies, later steps depend on the sources
 * stored by earlier ones.
 */
#include "screens/admin/source_editor_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace brenmoor {
namespace {

// A GitHub editor that applies without error as it stands, so a test spoils or changes just the
// field it is about.
SourceEditor github_editor(std::string asset_name) {
    SourceEditor editor = open_source_adder(SourceKind::GithubRelease);
    editor.release = ReleaseInfo{5, "v5", "Five"};
    editor.asset = AssetInfo{50, std::move(asset_name), 10};
    return editor;
}

TEST(SourceEditorRules, ApplyChecksTheMountFirstThenTheKindsFields) {
    struct Case {
        const char* name;
        SourceEditor editor;
        std::string error;
    };
    // The folder is empty too, so getting the mount error proves which check runs first.
    SourceEditor local_bad_mount = open_source_adder(SourceKind::Local);
    local_bad_mount.mount = "a/../b";
    SourceEditor local_blank = open_source_adder(SourceKind::Local);
    local_blank.path = "  \t";
    // Neither release nor asset is set; the release must be the one reported.
    SourceEditor no_release = open_source_adder(SourceKind::GithubRelease);
    SourceEditor no_asset = github_editor("x.zip");
    no_asset.asset.reset();
    // The root is checked only when unpacking, which takes both an extractable name and the tick.
    SourceEditor bad_root = github_editor("game.7z");
    bad_root.extract = true;
    bad_root.root = "C:/x";
    const std::vector<Case> cases = {
        {"mount before folder", local_bad_mount, "Mount at: invalid mount point component: '..'"},
        {"blank folder", local_blank, "Enter the folder on the server."},
        {"no release", no_release, "Choose a release."},
        {"no asset", no_asset, "Choose an asset."},
        {"archive root", bad_root, "Archive root: invalid mount point component: 'C:'"},
    };
    // Copied from the const table because apply writes its error into the editor.
    for (Case c : cases) {
        std::vector<SourceConfig> sources{LocalSource{"kept", "", false, false}};
        EXPECT_FALSE(apply_source_editor(c.editor, sources)) << c.name;
        EXPECT_EQ(c.editor.error, c.error) << c.name;
        EXPECT_EQ(sources.size(), 1u) << c.name;
    }
}

TEST(SourceEditorRules, ApplyNormalisesAndStoresTheSource) {
    SourceEditor local = open_source_adder(SourceKind::Local);
    local.path = "  /srv/builds  ";
    local.mount = " /Data\\Maps ";
    local.developers_only = true;
    // A successful apply must clear the error of an earlier failed one.
    local.error = "an older failure";
    std::vector<SourceConfig> sources;
    ASSERT_TRUE(apply_source_editor(local, sources));
    EXPECT_FALSE(local.error);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(std::get<LocalSource>(sources[0]), (LocalSource{"/srv/builds", "Data/Maps", true, false}));

    // The upper-case "game.ZIP" does not count as extractable, so the tick, the root and the
    // filter are all dropped although they were filled in.
    SourceEditor not_extractable = github_editor("game.ZIP");
    not_extractable.mount = "bin/";
    not_extractable.extract = true;
    not_extractable.root = "Game";
    not_extractable.filter = "*.dll";
    ASSERT_TRUE(apply_source_editor(not_extractable, sources));
    const auto& stored = std::get<GithubReleaseSource>(sources.at(1));
    EXPECT_EQ(stored.mount, "bin");
    EXPECT_FALSE(stored.extract);
    EXPECT_EQ(stored.root, "");
    EXPECT_EQ(stored.filter, "");
    EXPECT_EQ(stored.release_tag, "v5");
    EXPECT_EQ(stored.asset_name, "game.ZIP");

    // Reopens the source just stored at position 1 and swaps in a .7z asset, which lets the same
    // tick take effect.
    SourceEditor extracted = open_source_edit(1, sources[1]);
    extracted.asset = AssetInfo{51, "game.7z", 10};
    extracted.extract = true;
    extracted.root = "/Game/";
    // Only the ends are trimmed; the line break between the two patterns must survive.
    extracted.filter = "  *.dll\n*.pdb  ";
    ASSERT_TRUE(apply_source_editor(extracted, sources));
    ASSERT_EQ(sources.size(), 2u) << "editing replaces the source in its place";
    const auto& replaced = std::get<GithubReleaseSource>(sources[1]);
    EXPECT_TRUE(replaced.extract);
    EXPECT_EQ(replaced.root, "Game");
    EXPECT_EQ(replaced.filter, "*.dll\n*.pdb");

    // The list holds two sources, so position 5 is out of range and the result becomes the third.
    SourceEditor stale = open_source_edit(5, sources[0]);
    ASSERT_TRUE(apply_source_editor(stale, sources));
    EXPECT_EQ(sources.size(), 3u) << "a position no longer in the list appends";
}

TEST(SourceEditorRules, TheSameReleaseKeepsTheAssetAnotherOneForgetsIt) {
    GithubReleaseSource stored;
    stored.release_id = 5;
    stored.release_tag = "v5";
    stored.asset_id = 50;
    stored.asset_name = "game.zip";
    SourceEditor editor = open_source_edit(0, stored);
    EXPECT_EQ(release_label(*editor.release), "v5 (v5)") << "known by its tag until the list names it";
    // No value means no fetch: id 5 matches the stored one, so just the name changes from "v5" to
    // "Five".
    EXPECT_EQ(choose_release(editor, ReleaseInfo{5, "v5", "Five"}), std::nullopt);
    EXPECT_EQ(release_label(*editor.release), "Five (v5)");
    ASSERT_TRUE(editor.asset);
    EXPECT_EQ(editor.asset->name, "game.zip");
    EXPECT_EQ(choose_release(editor, ReleaseInfo{6, "v6", "Six"}), 6u);
    EXPECT_FALSE(editor.asset);

    // With no release chosen before, even the first pick asks for its assets.
    SourceEditor fresh = open_source_adder(SourceKind::GithubRelease);
    EXPECT_EQ(choose_release(fresh, ReleaseInfo{5, "v5", "Five"}), 5u);
    // 1536 bytes / 1024 = 1.5 KiB.
    EXPECT_EQ(asset_label(AssetInfo{1, "a.zip", 1536}), "a.zip (1.5 KiB)");
}

}  // namespace
}  // namespace brenmoor
