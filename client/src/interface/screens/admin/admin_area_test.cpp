// The administration area drawn in headless frames: the playtest page's cards and the playtest
// editor, pressed with the mouse and checked for what they show and send.
#include "screens/admin/admin_area.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/admin/admin_events.hpp"
#include "screens/admin/playtest_editor_rules.hpp"
#include "screens/app.hpp"
#include "testing/app_test_support.hpp"
#include "testing/ui_test_support.hpp"

namespace brenmoor {
namespace {

using testing_support::AppHarness;

// Plays the signed-in administrator against a whole App, without a window. The fixture signs in
// and turns to the administration tab; a test then sends server events, draws a frame so that the
// App takes them in, and looks up the widgets that frame recorded. A click changes state at once,
// but what it opens is looked for after one more frame. Commands are read with h.sent(), which
// hands over those queued since the last call, so a test drains it before the step it wants to
// measure. Where typing would add nothing, tests write to the editor's draft directly.
PlaytestDetail playtest(std::string slug, std::string name, BuildStatus build = BuildStatus::Ready) {
    PlaytestDetail d;
    d.slug = std::move(slug);
    d.state = PlaytestState::Open;
    d.build = build;
    d.settings.name = std::move(name);
    d.settings.roles = {"Administrator"};
    return d;
}


struct AdminArea : ::testing::Test {
    UiTest ui{ImVec2(1100.0f, 900.0f)};
    AppHarness h;
    std::function<void()> draw = [this] { update(*h.app, ui.fonts); };

    // The hello event is applied directly instead of through the queue, so the App is signed in
    // before the first frame. The closing h.sent() drops what signing in may have queued, so that
    // the counts in the tests begin at zero.
    void SetUp() override {
        apply_server_event(*h.app, HelloEvent{"Admin", 1, "Administrator", std::nullopt});
        h.app->main_view.tab = MainTab::Admin;
        h.sent();
    }

    // Takes the complete list, not an addition to it. The event is only queued by send; the frame
    // after it makes the App apply it and draw the cards, so lookups may follow directly.
    void list(std::vector<PlaytestDetail> playtests) {
        h.events.send(event::Server{AdminPlaytestsEvent{std::move(playtests)}});
        ui.frame(draw);
    }

    // A missing text is a non-fatal failure with a dump of the frame, and the test goes on. The
    // blank static record is returned then so that callers can read .colour, .value or .enabled
    // without a null check.
    const WidgetRecord& shown(std::string_view text, std::optional<WidgetKind> kind = std::nullopt) {
        const WidgetRecord* w = ui.find(text, kind);
        if (w == nullptr) ADD_FAILURE() << "not shown: " << text << "\n" << ui.dump();
        static const WidgetRecord none;
        return w != nullptr ? *w : none;
    }

    // Gives the widgets in the order they were drawn, which the tests use as card order. The
    // pointers lead to the records ui holds, so ask again after a frame instead of keeping them.
    std::vector<const WidgetRecord*> of_kind(WidgetKind kind) const {
        std::vector<const WidgetRecord*> out;
        for (const WidgetRecord& w : ui.widgets()) {
            // Dear ImGui draws the list of an open combo in a popup window named "##Combo_" and a
            // number. Leaving those windows out keeps counts and indices to the page itself,
            // whether or not a list is open.
            if (w.kind == kind && w.window.find("##Combo") == std::string::npos) out.push_back(&w);
        }
        return out;
    }
};

TEST_F(AdminArea, AnEmptyListShowsOnlyTheNewPlaytestRow) {
    list({});
    shown("Playtests", WidgetKind::Selectable);
    shown("\u2795 New Playtest", WidgetKind::Button);
    shown("Saving a playtest rebuilds it; changing its state stops running games.");
    // Each card has one state selector, so no combo means no card.
    EXPECT_TRUE(of_kind(WidgetKind::Combo).empty());
    EXPECT_EQ(ui.find("Edit", WidgetKind::Button), nullptr);
}

TEST_F(AdminArea, CardsShowStateBuildErrorProgressAndFiles) {
    PlaytestDetail failed = playtest("alpha", "Alpha", BuildStatus::Failed);
    failed.error = "source 1: gone";
    // An empty list is not the same as none: alpha gets a files section reading "0 Files, 0 B",
    // while gamma, whose files are left unset, gets no section at all.
    failed.files = std::vector<FileEntry>{};
    PlaytestDetail building = playtest("beta", "Beta \U0001F4BE", BuildStatus::Building);
    // The sizes add up to 3 * 1048576 + 1 = 3145729 bytes, which the header rounds to "3.0 MiB".
    building.files = std::vector<FileEntry>{{"a/b.bin", "", 3 << 20}, {"c.txt", "", 1}};
    // Progress is sent before the list that names beta, and both are applied ahead of the frame
    // drawn in list(). Entries are kept by slug, so progress may come before its playtest.
    h.events.send(event::Server{ProgressEvent{{PlaytestProgress{
        "beta", BuildStatus::Building, "fetching", std::nullopt, {{"source 1", "downloading", 1 << 20, 3 << 20, 0}}}}}});
    list({failed, building, playtest("gamma", "Gamma")});

    EXPECT_EQ(shown("build failed").colour, kErrorRed);
    EXPECT_EQ(shown("source 1: gone").colour, kErrorRed);
    shown("0 Files, 0 B", WidgetKind::CollapsingHeader);
    shown("2 Files, 3.0 MiB", WidgetKind::CollapsingHeader);
    // Cards hold texts already converted for display, so the expected name has to go through
    // ui_text as well.
    shown(ui_text("Beta \U0001F4BE"));
    shown("building\u2026");
    shown("fetching");
    // 1048576 of 3145728 bytes is a third, recorded as "0.333".
    EXPECT_EQ(shown("1.0 MiB / 3.0 MiB", WidgetKind::ProgressBar).value, "0.333");
    EXPECT_EQ(of_kind(WidgetKind::Combo).size(), 3u);
    EXPECT_EQ(of_kind(WidgetKind::CollapsingHeader).size(), 2u) << "gamma has no files section";

    // Collected in card order: index 0 is alpha, whose build failed and may be retried, and index
    // 1 is beta, which is building.
    std::vector<const WidgetRecord*> rebuild;
    for (const WidgetRecord* w : of_kind(WidgetKind::Button)) {
        if (w->text == "Rebuild") rebuild.push_back(w);
    }
    ASSERT_EQ(rebuild.size(), 3u);
    // find gives the first match, so this is alpha's button and can be compared with rebuild[0].
    const WidgetRecord* edit = ui.find("Edit", WidgetKind::Button);
    ASSERT_NE(edit, nullptr);
    EXPECT_GT(edit->min.x, rebuild[0]->max.x) << "\"Edit\" ends the row, \"Rebuild\" is to its left";
    EXPECT_NEAR(edit->min.y, rebuild[0]->min.y, 0.5f);
    EXPECT_TRUE(rebuild[0]->enabled);
    EXPECT_FALSE(rebuild[1]->enabled) << "no rebuild while building";
    // click also takes the first button with this text, hence the slug "alpha" in the command
    // below.
    ASSERT_TRUE(ui.click("Rebuild", draw, WidgetKind::Button));
    const auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], BackendCommand(command::Rebuild{"alpha"}));

    // The open file section shows the table without a state column.
    ASSERT_TRUE(ui.click("2 Files, 3.0 MiB", draw, WidgetKind::CollapsingHeader));
    // The click only opens the section; its table is drawn from the next frame on.
    ui.frame(draw);
    shown("c.txt");
    EXPECT_EQ(ui.find("\u2714 synced"), nullptr);
}

TEST_F(AdminArea, PickingAStateSendsOneChangeAndTheSelectorKeepsTheListsState) {
    list({playtest("alpha", "Alpha")});
    const WidgetRecord* selector = of_kind(WidgetKind::Combo).at(0);
    EXPECT_EQ(selector->value, "Open");
    // Opens the selector; its entries exist as Selectables only once the popup has been drawn,
    // hence the extra frame.
    ui.click_at(centre(*selector), draw);
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Pending", draw, WidgetKind::Selectable)) << ui.dump();
    const auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], BackendCommand(command::SetState{"alpha", PlaytestState::Pending}));
    ui.frame(draw);
    // The pick is sent but not applied locally. No new list arrives in this test, so the selector
    // has to go on showing the server's state.
    EXPECT_EQ(of_kind(WidgetKind::Combo).at(0)->value, "Open") << "until the next list arrives";
}

TEST_F(AdminArea, TheEditorOpensFetchesReleasesAndIsReplacedWithoutAQuestion) {
    list({playtest("alpha", "Alpha"), playtest("beta", "Beta")});
    ASSERT_TRUE(ui.click("Edit", draw, WidgetKind::Button));
    ASSERT_TRUE(h.app->admin_area.editor);
    EXPECT_EQ(h.app->admin_area.editor->slug, "alpha");
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    // Opening the editor asks for the releases straight away, before its sources are looked at.
    EXPECT_EQ(sent[0], BackendCommand(command::FetchReleases{}));
    ui.frame(draw);
    shown("Edit Playtest");
    EXPECT_EQ(ui.find("Playtests", WidgetKind::Selectable), nullptr) << "the editor replaces the sub-tabs";

    // Unsaved changes in the first editor do not stop another "Edit".
    h.app->admin_area.editor->draft.name = "Changed";
    // From here the editor functions are called directly, because an open editor hides the cards
    // and their "Edit" buttons. Closing drops the changed draft without a dialog; the question
    // belongs to the "Back" button.
    close_admin_editor(h.app->admin_area);
    open_playtest_editor(h.app->admin_area, &h.app->admin_area.data.playtests[0]);
    h.app->admin_area.editor->draft.name = "Changed";
    open_playtest_editor(h.app->admin_area, &h.app->admin_area.data.playtests[1]);
    EXPECT_EQ(h.app->admin_area.editor->slug, "beta");
    // The new editor starts from beta's own settings, so nothing of alpha's changed draft may
    // carry over.
    EXPECT_FALSE(has_unsaved_changes(*h.app->admin_area.editor));
}

TEST_F(AdminArea, CreatingAPlaytestSavesWithoutASlugUntilTheServerNamesIt) {
    list({});
    ASSERT_TRUE(ui.click("\u2795 New Playtest", draw, WidgetKind::Button));
    // Drops the request for releases made on opening, so that the save is the only command counted
    // below.
    h.sent();
    ui.frame(draw);
    shown("Create Playtest");
    EXPECT_EQ(ui.find("\u2022 unsaved changes"), nullptr);
    h.app->admin_area.editor->draft.name = "Delta";
    ui.frame(draw);
    shown("\u2022 unsaved changes");

    ASSERT_TRUE(ui.click(ui_text("\U0001F4BE Save"), draw, WidgetKind::Button));
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    // This refers into sent, so it must not be used once sent is assigned again further down; its
    // last use is in the confirmation event.
    const auto& save = std::get<command::SavePlaytest>(sent[0]);
    // No slug tells the server that the playtest is new. The editor id travels along so that the
    // answer can be matched to this editor.
    EXPECT_FALSE(save.request.slug);
    EXPECT_EQ(save.request.settings.name, "Delta");
    EXPECT_EQ(save.editor_id, h.app->admin_area.editor->id);

    // The confirmation brings the slug the server chose. The editor takes it over, turns from
    // "Create" to "Edit" and counts its draft as saved.
    h.events.send(event::PlaytestSaved{"delta", save.editor_id});
    ui.frame(draw);
    shown("Edit Playtest");
    EXPECT_EQ(ui.find("\u2022 unsaved changes"), nullptr);
    ASSERT_TRUE(ui.click(ui_text("\U0001F4BE Save"), draw, WidgetKind::Button));
    sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    // Without the slug taken from the confirmation, this second save would ask for another new
    // playtest instead of changing "delta".
    EXPECT_EQ(std::get<command::SavePlaytest>(sent[0]).request.slug, "delta");
}

TEST_F(AdminArea, BackWithUnsavedChangesAsksAndTheDialogIgnoresEscape) {
    list({playtest("alpha", "Alpha")});
    ASSERT_TRUE(ui.click("Edit", draw, WidgetKind::Button));
    h.sent();
    ui.frame(draw);
    ASSERT_TRUE(ui.click("\u2190 Back", draw, WidgetKind::Button));
    EXPECT_FALSE(h.app->admin_area.editor) << "a clean editor closes at once";

    ui.frame(draw);
    ASSERT_TRUE(ui.click("Edit", draw, WidgetKind::Button));
    h.sent();
    h.app->admin_area.editor->draft.init = "changed";
    ui.frame(draw);
    ASSERT_TRUE(ui.click("\u2190 Back", draw, WidgetKind::Button));
    ui.frame(draw);
    shown("Unsaved changes");
    ui.press_key(ImGuiKey_Escape, draw);
    ui.move_mouse_away();
    // A click in the bottom left corner of the 1100 by 900 area, outside the dialog. Neither this
    // nor Escape may answer the question, since a stray press could otherwise discard the draft.
    ui.click_at(ImVec2(5.0f, 880.0f), draw);
    ui.frame(draw);
    shown("This playtest has changes that have not been saved. Going back now discards them.");
    ASSERT_TRUE(h.app->admin_area.editor);

    ASSERT_TRUE(ui.click("Keep editing", draw, WidgetKind::Button));
    ui.frame(draw);
    EXPECT_EQ(ui.find("Unsaved changes"), nullptr);
    // "Keep editing" left the draft as it was, so going back raises the question again.
    ASSERT_TRUE(ui.click("\u2190 Back", draw, WidgetKind::Button));
    ui.frame(draw);
    ASSERT_TRUE(ui.click(ui_text("\U0001F4BE Save and close"), draw, WidgetKind::Button));
    // The editor closes as soon as the save is queued and does not wait for the server's answer.
    EXPECT_FALSE(h.app->admin_area.editor);
    const auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<command::SavePlaytest>(sent[0]).request.settings.init, "changed");
    // Its confirmation finds no editor, and a newer one is not touched by it.
    open_playtest_editor(h.app->admin_area, nullptr);
    // The late answer carries the closed editor's id. If it were applied to whichever editor is
    // open, the new playtest would take the slug "alpha" and its next save would overwrite that
    // playtest.
    h.events.send(event::PlaytestSaved{"alpha", std::get<command::SavePlaytest>(sent[0]).editor_id});
    ui.frame(draw);
    EXPECT_FALSE(h.app->admin_area.editor->slug);
}

TEST_F(AdminArea, SourcesMoveWithinTheirKindAndAreRemovedAtOnce) {
    PlaytestDetail d = playtest("alpha", "Alpha");
    GithubReleaseSource github;
    github.release_tag = "v1";
    github.asset_name = "game.7z";
    github.extract = true;
    github.root = "Game";
    // The empty part between the two semicolons is not counted, so the row reports 2 patterns, not
    // 3.
    github.filter = "*.dll;;*.exe";
    // The kinds are mixed on purpose: the GitHub source sits between the two local ones, so moving
    // a local source has to step over it.
    d.settings.sources = {LocalSource{"one", "", false, false}, github, LocalSource{"three", "maps", true, false}};
    list({d});
    ASSERT_TRUE(ui.click("Edit", draw, WidgetKind::Button));
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Sources", draw, WidgetKind::Selectable));
    ui.frame(draw);
    shown("Local Sources (2)", WidgetKind::CollapsingHeader);
    shown("GitHub Sources (1)", WidgetKind::CollapsingHeader);
    shown("v1 / game.7z");
    shown("extracted, root: Game, 2 filter pattern(s)");
    shown("maps/");
    shown("Developers only");
    shown("#2");

    // Rows are drawn by kind, local ones first, so the arrows belong to "one", "three" and the
    // GitHub source, which is not the order in the draft.
    const auto downs = ui.find_containing("\u2B07");
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_TRUE(downs[0]->enabled);
    EXPECT_FALSE(downs[1]->enabled) << "the last local row";
    EXPECT_FALSE(downs[2]->enabled) << "the only GitHub row";
    // Moving "one" down swaps it with the next source of its kind: one, GitHub, three becomes
    // three, GitHub, one. The GitHub source keeps index 1.
    ui.click_at(centre(*downs[0]), draw);
    const auto& sources = h.app->admin_area.editor->draft.sources;
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(std::get<LocalSource>(sources[0]).path, "three");
    EXPECT_TRUE(std::holds_alternative<GithubReleaseSource>(sources[1]));
    EXPECT_EQ(std::get<LocalSource>(sources[2]).path, "one");

    ui.frame(draw);
    // Presses the first row's button, now that of "three". No dialog asks, because the change
    // stays in the draft until it is saved.
    ASSERT_TRUE(ui.click(ui_text("\U0001F5D1 Remove"), draw, WidgetKind::Button));
    EXPECT_EQ(h.app->admin_area.editor->draft.sources.size(), 2u);
    EXPECT_TRUE(has_unsaved_changes(*h.app->admin_area.editor));
    // h.sent() was not called earlier in this test, so the request made on opening the editor may
    // still be in here.
    EXPECT_TRUE(h.sent().size() <= 1u) << "nothing but the releases request";
}

TEST_F(AdminArea, TheSourceDialogOffersReleasesAndAssetsAndAddsTheSource) {
    list({});
    ASSERT_TRUE(ui.click("\u2795 New Playtest", draw, WidgetKind::Button));
    EXPECT_EQ(h.sent().size(), 1u);
    h.app->admin_area.editor->tab = EditorTab::Sources;
    ui.frame(draw);
    ASSERT_TRUE(ui.click("\u2795 Add GitHub Source", draw, WidgetKind::Button));
    auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u) << "no releases yet: the list is asked for";
    EXPECT_EQ(sent[0], BackendCommand(command::FetchReleases{}));
    ui.frame(draw);
    shown("Add GitHub Source");
    // Looks the combos up afresh on each call, as every frame records new widgets. Index 0 is the
    // release, index 1 the asset.
    const auto combos = [&] { return of_kind(WidgetKind::Combo); };
    ASSERT_EQ(combos().size(), 2u);
    EXPECT_EQ(combos()[0]->value, "Choose a release\u2026");
    EXPECT_FALSE(combos()[1]->enabled) << "no asset before a release";

    h.events.send(event::Releases{{ReleaseInfo{5, "v5", "Five"}, ReleaseInfo{6, "v6", "Six"}}});
    ui.frame(draw);
    ui.click_at(centre(*combos()[0]), draw);
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Six (v6)", draw, WidgetKind::Selectable)) << ui.dump();
    sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    // Choosing a release asks for its assets by the release's id, 6, not by its tag.
    EXPECT_EQ(sent[0], BackendCommand(command::FetchAssets{6}));
    ui.frame(draw);
    ui.click_at(centre(*combos()[1]), draw);
    ui.frame(draw);
    // The popup stays open with this placeholder until the assets arrive, so the entry below can
    // be clicked without opening the list again.
    shown("Loading assets\u2026", WidgetKind::Selectable);

    h.events.send(event::Assets{6, {AssetInfo{60, "game.ZIP", 10}, AssetInfo{61, "game.7z", 2048}}});
    ui.frame(draw);
    ASSERT_TRUE(ui.click("game.ZIP (10 B)", draw, WidgetKind::Selectable)) << ui.dump();
    ui.frame(draw);
    // Extraction cannot be switched for game.ZIP, with its extension in capitals, but it can for
    // game.7z below.
    EXPECT_FALSE(shown("Extract the archive", WidgetKind::Checkbox).enabled);
    ui.click_at(centre(*combos()[1]), draw);
    ui.frame(draw);
    ASSERT_TRUE(ui.click("game.7z (2.0 KiB)", draw, WidgetKind::Selectable)) << ui.dump();
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Extract the archive", draw, WidgetKind::Checkbox));
    ui.frame(draw);
    shown("Only extract");
    ASSERT_TRUE(ui.click("\u2795 Add source", draw, WidgetKind::Button));
    EXPECT_FALSE(h.app->admin_area.editor->source_editor);
    ASSERT_EQ(h.app->admin_area.editor->draft.sources.size(), 1u);
    const auto& added = std::get<GithubReleaseSource>(h.app->admin_area.editor->draft.sources[0]);
    // The source keeps the release's tag and the asset's file name, not the labels shown in the
    // lists.
    EXPECT_EQ(added.release_tag, "v6");
    EXPECT_EQ(added.asset_name, "game.7z");
    EXPECT_TRUE(added.extract);
    // Adding a source changes the draft alone; it reaches the server with the editor's next save.
    EXPECT_TRUE(h.sent().empty());

    // Another GitHub source: the releases are known now, so nothing is asked; Escape cancels.
    ui.frame(draw);
    ASSERT_TRUE(ui.click("\u2795 Add GitHub Source", draw, WidgetKind::Button));
    EXPECT_TRUE(h.sent().empty());
    ui.frame(draw);
    shown("Add GitHub Source");
    // Unlike the question about unsaved changes, this dialog may be left with Escape, and the
    // draft keeps its one source.
    ui.press_key(ImGuiKey_Escape, draw);
    EXPECT_FALSE(h.app->admin_area.editor->source_editor);
    EXPECT_EQ(h.app->admin_area.editor->draft.sources.size(), 1u);

    // Editing it asks for its release's assets.
    ui.frame(draw);
    ASSERT_TRUE(ui.click("\u270F Edit", draw, WidgetKind::Button));
    sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], BackendCommand(command::FetchAssets{6}));
    ui.frame(draw);
    shown("Edit GitHub Source");
    // The tag stands in the place of the name here, where the list of releases shows "Six (v6)".
    EXPECT_EQ(combos()[0]->value, "v6 (v6)");
}

}  // namespace
}  // namespace brenmoor
