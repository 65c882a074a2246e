// The tester's tools in headless frames: a new build announced once and synced unasked, and a
// crashed game's report saved from the console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/app.hpp"
#include "testing/app_test_support.hpp"
#include "testing/ui_test_support.hpp"

namespace brenmoor {
namespace {

using testing_support::AppHarness;

// Each test starts with build 100 of alpha both synced and listed, so nothing counts as new until
// list_alpha passes another timestamp.
struct TesterTools : ::testing::Test {
    UiTest ui{ImVec2(1280.0f, 640.0f)};
    AppHarness h{synced_alpha()};
    std::function<void()> draw = [this] { update(*h.app, ui.fonts); };

    static ClientSettings synced_alpha() {
        ClientSettings s;
        s.username = "Bob";
        s.synced_playtest = "Alpha";
        s.synced_slug = "alpha";
        s.synced_timestamp = 100;
        return s;
    }

    void SetUp() override {
        apply_server_event(*h.app, HelloEvent{"Tester", 1, "Guest", std::nullopt});
        list_alpha(100);
        ui.frame(draw);
    }

    // Sends a full list with alpha as its one entry; only the timestamp varies between calls.
    void list_alpha(std::uint64_t timestamp) {
        apply_event(*h.app, event::Server{PlaytestsEvent{{PlaytestSummary{"alpha", "Alpha", PlaytestState::Open,
                                                                          BuildStatus::Ready, timestamp}}}});
    }

    // Draws before it asks for the commands, because an automatic sync is sent from a frame and
    // not from the event. The default of three frames gives an unwanted repeat the chance to show
    // up. The tests count on h.sent() returning only what is new since the last call.
    std::vector<BackendCommand> frames_sent(int frames = 3) {
        for (int i = 0; i < frames; ++i) ui.frame(draw);
        return h.sent();
    }
};

TEST_F(TesterTools, ANewBuildIsAnnouncedOnceAndWaitsForAClickWhileAutoSyncIsOff) {
    EXPECT_FALSE(ui.shows("New build"));
    EXPECT_FALSE(h.app->attention_requested);

    list_alpha(101);
    EXPECT_EQ(h.app->status_text, "New build of Alpha available");
    // The exchange clears the request after reading it, so the check after the repeated listing
    // would notice a second one.
    EXPECT_TRUE(std::exchange(h.app->attention_requested, false));
    ui.frame(draw);
    EXPECT_TRUE(ui.shows("New build")) << ui.dump();
    EXPECT_TRUE(frames_sent().empty());

    h.app->status_text.clear();
    list_alpha(101);  // the same build listed again
    EXPECT_TRUE(h.app->status_text.empty());
    EXPECT_FALSE(h.app->attention_requested);

    // The synced timestamp catches up with the listed 101, which takes the mark away.
    apply_event(*h.app, event::Synced{"Alpha", "alpha", 101});
    ui.frame(draw);
    EXPECT_FALSE(ui.shows("New build"));
}

TEST_F(TesterTools, AutoSyncSyncsEachNewBuildOnceAndNeverRetriesAFailure) {
    h.app->options.auto_sync = true;
    list_alpha(101);
    EXPECT_EQ(frames_sent(), (std::vector<BackendCommand>{command::Sync{"alpha"}}));
    // These three events replay a sync that fails. No Synced event arrives, so 101 still differs
    // from the synced 100, and only the remembered attempt keeps the App from sending the command
    // again.
    apply_event(*h.app, event::Busy{true, true});
    apply_event(*h.app, event::Status{"Sync failed: the server went away"});
    apply_event(*h.app, event::Busy{false});
    EXPECT_TRUE(frames_sent().empty()) << "no second try of the same build";
    EXPECT_EQ(h.app->status_text, "Sync failed: the server went away");

    // A different timestamp is a new build, so the earlier failure does not hold it back.
    list_alpha(102);
    EXPECT_EQ(frames_sent(), (std::vector<BackendCommand>{command::Sync{"alpha"}}));
    apply_event(*h.app, event::Synced{"Alpha", "alpha", 102});
    apply_event(*h.app, event::Busy{false});
    EXPECT_TRUE(frames_sent().empty());
}

TEST_F(TesterTools, ACrashOffersItsReportWhichCarriesTheConsoleAndOpensItsFolder) {
    h.app->main_view.tab = MainTab::Console;
    apply_event(*h.app, event::ConsoleLine{"loading level 3\nSegmentation fault\n"});
    ui.frame(draw);
    EXPECT_FALSE(ui.shows("Save report…"));

    CrashReport crash;
    crash.slug = "alpha";
    crash.exit_status = "signal 11 (SIGSEGV)";
    // The crash is placed straight into the console's state; the button appears with the next
    // frame.
    h.app->console.crash = crash;
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Save report…", draw, WidgetKind::Button)) << ui.dump();
    const std::vector<BackendCommand> sent = frames_sent(1);
    ASSERT_EQ(sent.size(), 1u);
    // get_if gives null when the variant holds another command, and the assert stops the test
    // before save is used.
    const auto* save = std::get_if<command::SaveReport>(&sent[0]);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->report.exit_status, "signal 11 (SIGSEGV)");
    EXPECT_EQ(save->report.console_text, "loading level 3\nSegmentation fault\n");

    // The zip is never written: the event alone must set the status and show the folder that
    // contains the path.
    const std::string zip = (h.dir / "reports" / "alpha-20261216-120000.zip").string();
    apply_event(*h.app, event::ReportSaved{zip});
    EXPECT_EQ(h.app->status_text, "Crash report saved: " + zip);
    EXPECT_EQ(h.shown_folders, (std::vector<std::filesystem::path>{h.dir / "reports"}));
    EXPECT_TRUE(h.opened_urls.empty());
}

}  // namespace
}  // namespace brenmoor
