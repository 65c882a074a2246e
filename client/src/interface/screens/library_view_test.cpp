// The library in the main view, drawn in headless frames: what each card says of its playtest on
// disk, "Remove files…" behind its hold, "Move to the playtest folder", the Playtest folder box,
// new builds of every installed playtest and an older client's folder taken up once the list says
// whose it is.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "screens/app.hpp"
#include "screens/main_view.hpp"
#include "testing/app_test_support.hpp"
#include "testing/ui_test_support.hpp"

namespace brenmoor {
namespace {

using namespace std::chrono_literals;
using testing_support::AppHarness;

// The size is in bytes and the timestamp names the build on disk. With elsewhere set, the folder
// lies under /old/place instead of the playtest folder and the flag goes into the entry, which is
// what makes a card offer the move.
LibraryEntry installed(std::string slug, std::string name, std::uint64_t timestamp, std::uint64_t size,
                       bool elsewhere = false) {
    const std::filesystem::path folder = std::filesystem::path(elsewhere ? "/old/place" : "/games/playtests") / slug;
    return {{slug, std::move(name), timestamp, folder, {"saves/"}}, size, elsewhere};
}

// Open and Ready leave the timestamp as the only thing that varies: a test makes a new build by
// listing a number other than the installed one.
PlaytestSummary listed(std::string slug, std::string name, std::uint64_t timestamp) {
    return {std::move(slug), std::move(name), PlaytestState::Open, BuildStatus::Ready, timestamp};
}

// Alpha and Beta are installed and Gamma is only listed. Beta is also the last synced playtest, so
// what a card says of Alpha cannot come from the synced settings.
struct LibraryView : ::testing::Test {
    UiTest ui;
    AppHarness h{[] {
        ClientSettings s;
        s.synced_playtest = "Beta";
        s.synced_slug = "beta";
        s.synced_timestamp = 200;
        return s;
    }()};
    // The hold dialog reads its time through main_view.now, which returns this member, so a
    // five-second hold does not depend on the wall clock.
    HoldClock::time_point now = HoldClock::now();
    std::function<void()> draw = [this] { update(*h.app, ui.fonts); };

    void SetUp() override {
        apply_server_event(*h.app, HelloEvent{"Tester", 1, "Guest", std::nullopt});
        h.app->main_view.now = [this] { return now; };
        h.events.send(event::PlaytestFolder{"", "/games/playtests", std::uint64_t{40} << 30, ""});
        h.events.send(event::Library{{installed("alpha", "Alpha", 100, 1536), installed("beta", "Beta", 200, 3ull << 30)}});
        apply_server_event(*h.app, PlaytestsEvent{{listed("alpha", "Alpha", 100), listed("beta", "Beta", 200),
                                                   listed("gamma", "Gamma", 300)}});
        // The events sent above take effect in a frame, and the tests search the widgets which
        // that frame recorded.
        ui.frame(draw);
        // Takes out whatever the first frame sent, so that each test sees only its own commands.
        h.sent();
    }

    // The widget with this text on the header row of the card named `card`.
    const WidgetRecord* on_card(std::string_view card, std::string_view text) const {
        // The height of the name's centre stands for the row: a widget is on it when its top and
        // bottom enclose that height. Equal labels on other cards are thus passed over. Null means
        // that either the card or the text is not there.
        const WidgetRecord* name = ui.find(card, WidgetKind::Text);
        if (name == nullptr) return nullptr;
        const float y = centre(*name).y;
        for (const WidgetRecord& w : ui.widgets()) {
            if (w.text == text && w.min.y <= y && y <= w.max.y) return &w;
        }
        return nullptr;
    }

    // A null widget fails the test, but ASSERT_NE leaves only this helper, so the lines after a
    // press still run. The mouse moves away afterwards so that no widget stays hovered.
    void press(const WidgetRecord* w) {
        ASSERT_NE(w, nullptr) << ui.dump();
        ui.click_at(centre(*w), draw);
        ui.move_mouse_away();
    }

    // Holds the button for `held`, then lets go.
    void hold(const WidgetRecord& button, std::chrono::milliseconds held) {
        hold_down(ui, button, now, held, draw);
        // The release needs a frame of its own, because the interface only notices it when it is
        // drawn again.
        ImGui::GetIO().MouseDown[0] = false;
        ui.frame(draw);
    }
};

TEST_F(LibraryView, EachCardSaysWhatIsOnDiskAndOffersRemovalOnlyForAnInstalledPlaytest) {
    // 1536 bytes are 1.5 times 1024, and Beta's 3 << 30 bytes are exactly 3 GiB.
    EXPECT_NE(on_card("Alpha", "Installed, 1.5 KiB"), nullptr) << ui.dump();
    EXPECT_NE(on_card("Beta", "Installed, 3.0 GiB"), nullptr);
    EXPECT_NE(on_card("Gamma", "Not installed"), nullptr);
    EXPECT_NE(on_card("Alpha", "Remove files…"), nullptr);
    EXPECT_EQ(on_card("Gamma", "Remove files…"), nullptr);
    EXPECT_EQ(on_card("Alpha", "Move to the playtest folder"), nullptr) << "it is in the playtest folder";
    EXPECT_NE(ui.find("40.0 GiB free"), nullptr);
}

TEST_F(LibraryView, RemoveFilesWaitsForTheWholeHoldAndSendsTheSavesChoice) {
    press(on_card("Alpha", "Remove files…"));
    ui.frame(draw);
    ASSERT_NE(ui.find("Remove the files of Alpha?"), nullptr) << ui.dump();
    // Copied because holding draws further frames, while find points at a widget of the last one.
    const WidgetRecord hold_button = *ui.find("Hold to remove", WidgetKind::Button);
    // 4.9 seconds is just short of the five that the next hold lasts, so the two holds enclose the
    // limit.
    hold(hold_button, 4900ms);
    EXPECT_TRUE(h.sent().empty()) << "let go too early";
    ASSERT_NE(ui.find("Remove the files of Alpha?"), nullptr);

    press(ui.find("Also remove saves", WidgetKind::Checkbox));
    // The button is looked up again after the frames drawn since. The true in the expected command
    // is the ticked saves box.
    hold(*ui.find("Hold to remove", WidgetKind::Button), 5s);
    EXPECT_EQ(h.sent(), (std::vector<BackendCommand>{command::RemoveFiles{"alpha", true}}));
    EXPECT_EQ(ui.find("Remove the files of Alpha?"), nullptr);

    // Cancel leaves everything as it was.
    press(on_card("Beta", "Remove files…"));
    ui.frame(draw);
    press(ui.find("Cancel", WidgetKind::Button));
    ui.frame(draw);
    EXPECT_TRUE(h.sent().empty());
    EXPECT_EQ(ui.find("Remove the files of Beta?"), nullptr);
}

// Alpha is listed at 101 against 100 on disk and counts as new. Beta is at 200 on both sides, and
// Gamma's 301 has nothing on disk to be compared with.
TEST_F(LibraryView, ANewBuildOfAnyInstalledPlaytestIsShownNotOnlyTheLastSynced) {
    apply_server_event(*h.app, PlaytestsEvent{{listed("alpha", "Alpha", 101), listed("beta", "Beta", 200),
                                               listed("gamma", "Gamma", 301)}});
    ui.frame(draw);
    EXPECT_NE(on_card("Alpha", "New build"), nullptr) << ui.dump();
    EXPECT_EQ(on_card("Beta", "New build"), nullptr);
    EXPECT_EQ(on_card("Gamma", "New build"), nullptr) << "not installed";
    EXPECT_EQ(h.app->status_text, "New build of Alpha available");
}

TEST_F(LibraryView, APlaytestElsewhereCanBeMovedAndTheFolderBoxSendsWhatWasTyped) {
    h.events.send(event::Library{{installed("alpha", "Alpha", 100, 1536, true)}});
    ui.frame(draw);
    press(on_card("Alpha", "Move to the playtest folder"));
    EXPECT_EQ(h.sent(), (std::vector<BackendCommand>{command::MovePlaytest{"alpha"}}));

    // The box right of its label.
    const WidgetRecord* label = ui.find("Playtest folder:");
    ASSERT_NE(label, nullptr) << ui.dump();
    const WidgetRecord* box = nullptr;
    // The field is found by its place: the first text input that begins right of the label's right
    // edge and whose height encloses the label's centre.
    for (const WidgetRecord& w : ui.widgets()) {
        if (w.kind == WidgetKind::InputText && w.min.x > label->max.x && w.min.y <= centre(*label).y &&
            centre(*label).y <= w.max.y) {
            box = &w;
            break;
        }
    }
    ASSERT_NE(box, nullptr) << ui.dump();
    ui.click_at(centre(*box), draw);
    ui.type("/mnt/big", draw);
    EXPECT_TRUE(h.sent().empty()) << "nothing is applied while typing";
    ui.press_key(ImGuiKey_Enter, draw);
    EXPECT_EQ(h.sent(), (std::vector<BackendCommand>{command::SetPlaytestFolder{"/mnt/big"}}));

    // The answer keeps the old folder, gives no free space and carries the refusal as its last
    // value, which is shown in red.
    h.events.send(event::PlaytestFolder{"", "/games/playtests", std::nullopt, "The folder /mnt/big does not exist"});
    ui.frame(draw);
    const WidgetRecord* error = ui.find("The folder /mnt/big does not exist");
    ASSERT_NE(error, nullptr) << ui.dump();
    EXPECT_EQ(error->colour, kErrorRed);
    EXPECT_EQ(h.app->options.playtest_folder, "/mnt/big") << "the typed text stays, to be mended";
}

TEST_F(LibraryView, AnOlderClientsFolderIsTakenUpOnceTheListNamesItsPlaytest) {
    // The event gives a name while the command needs a slug. The list from SetUp already links
    // Gamma to gamma, so one frame is enough.
    h.events.send(event::OldFolderNamed{"Gamma"});
    ui.frame(draw);
    EXPECT_EQ(h.sent(), (std::vector<BackendCommand>{command::AdoptOldFolder{"gamma"}})) << "the list was there";
    // Gamma is listed again, so a name still remembered from the first time would send the command
    // twice.
    apply_server_event(*h.app, PlaytestsEvent{{listed("gamma", "Gamma", 302)}});
    ui.frame(draw);
    EXPECT_TRUE(h.sent().empty()) << "once";
}

}  // namespace
}  // namespace brenmoor
