// The main view drawn in headless frames: cards, Files sections, tabs and console, found by
// their texts, pressed with the mouse, and checked for the commands sent and state changed.
#include "screens/main_view.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "screens/app.hpp"
#include "testing/app_test_support.hpp"
#include "testing/ui_test_support.hpp"

namespace brenmoor {
namespace {

using testing_support::AppHarness;

// Shared by every test below. An event sent through h.events takes effect when the next frame runs
// update, so a test sends, draws a frame and only then looks at the widgets. The widgets describe
// the last frame drawn, and h.sent() hands over the commands issued since it was last called.
struct MainView : ::testing::Test {
    UiTest ui;
    AppHarness h;
    // One frame's worth of the client. It reads the app and fonts through the fixture each time,
    // so changes made to h.app between frames are picked up.
    std::function<void()> draw = [this] { update(*h.app, ui.fonts); };

    void SetUp() override {
        // Signed in as a Developer, so pending playtests with a ready build can be started and the
        // Admin tab is hidden until a test changes the role.
        apply_server_event(*h.app, HelloEvent{"Tester", 1, "Developer", std::nullopt});
        // Empties the command record, so that a test sees only what its own steps send.
        h.sent();
    }

    // Applies the list to the app at once instead of queueing it; it is seen on screen from the
    // next frame.
    void list(std::vector<PlaytestSummary> playtests) {
        apply_server_event(*h.app, PlaytestsEvent{std::move(playtests)});
    }

    // Matches the whole text, not a part of it. The pointers lead into the current frame's
    // widgets, so use them before drawing again.
    std::vector<const WidgetRecord*> all(std::string_view text) const {
        std::vector<const WidgetRecord*> out;
        for (const WidgetRecord& w : ui.widgets()) {
            if (w.text == text) out.push_back(&w);
        }
        return out;
    }

    // The button with this text on the header row of the card named `card`.
    const WidgetRecord* card_button(std::string_view card, std::string_view label) const {
        const WidgetRecord* name = ui.find(card, WidgetKind::Text);
        if (name == nullptr) return nullptr;
        // Every card has its own Sync, so the text alone is ambiguous. The button belongs to the
        // card if the middle of the card's name lies within the button's height.
        const float y = centre(*name).y;
        for (const WidgetRecord* b : all(label)) {
            if (b->kind == WidgetKind::Button && b->min.y <= y && y <= b->max.y) return b;
        }
        return nullptr;
    }

    // The result follows the order of the labels below, not the order on screen, and covers these
    // three buttons only; Verify and the others are not reported.
    std::vector<std::string> card_buttons_of(std::string_view card) const {
        std::vector<std::string> out;
        for (const char* label : {"Sync", "Start Playtest", "Force Stop"}) {
            if (card_button(card, label) != nullptr) out.emplace_back(label);
        }
        return out;
    }

    // A null widget fails the test with a dump of the frame, but the assertion leaves only this
    // function, so the caller goes on. The position is taken before the click draws new frames,
    // and the mouse is moved off afterwards so that no widget stays hovered.
    void press(const WidgetRecord* w) {
        ASSERT_NE(w, nullptr) << ui.dump();
        ui.click_at(centre(*w), draw);
        ui.move_mouse_away();
    }

    // The y position of each text, in the order the texts are given (absent: -1).
    std::vector<float> rows_of(const std::vector<std::string>& texts) const {
        std::vector<float> ys;
        for (const std::string& t : texts) {
            const WidgetRecord* w = ui.find(t, WidgetKind::Text);
            ys.push_back(w == nullptr ? -1.0f : w->min.y);
        }
        return ys;
    }
};

TEST_F(MainView, CardsShowStateBuildAndTheButtonsAllowedAndSendTheirCommands) {
    // Gamma is open like Alpha, but its build failed, so the two differ only in what the build
    // status allows.
    list({{"alpha", "Alpha", PlaytestState::Open, BuildStatus::Ready, 1},
          {"beta", "Beta", PlaytestState::Pending, BuildStatus::Ready, 1},
          {"gamma", "Gamma", PlaytestState::Open, BuildStatus::Failed, 1}});
    ui.frame(draw);
    EXPECT_EQ(ui.find("Alpha")->font, ui.fonts.strong);
    EXPECT_EQ(ui.find("[Pending]")->colour, to_rgb(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]));
    ASSERT_NE(ui.find("(failed)"), nullptr) << ui.dump();
    // Only Gamma's build gets a label; the ready ones show none.
    EXPECT_EQ(all("(failed)").size(), 1u);
    EXPECT_EQ(card_buttons_of("Alpha"), (std::vector<std::string>{"Sync", "Start Playtest"}));
    EXPECT_EQ(card_buttons_of("Beta"), (std::vector<std::string>{"Sync", "Start Playtest"}));
    EXPECT_EQ(card_buttons_of("Gamma"), (std::vector<std::string>{"Sync"}));

    // Start Playtest sits at the card's right end, Sync to its left; nothing on the row overlaps.
    const WidgetRecord* sync = card_button("Alpha", "Sync");
    const WidgetRecord* start = card_button("Alpha", "Start Playtest");
    EXPECT_LE(sync->max.x, start->min.x);
    // Within 60 pixels of the window's right edge, which leaves room for padding and a scrollbar
    // without fixing the exact layout.
    EXPECT_GT(start->max.x, ImGui::GetIO().DisplaySize.x - 60.0f);
    EXPECT_LE(start->max.x, ImGui::GetIO().DisplaySize.x);
    EXPECT_FALSE(overlaps(*ui.find("[Open]"), *sync));

    press(card_button("Alpha", "Start Playtest"));
    // Exactly one command, carrying the slug and not the name shown on the card.
    EXPECT_EQ(h.sent(), (std::vector<BackendCommand>{command::Start{"alpha"}}));
    press(card_button("Gamma", "Sync"));
    EXPECT_EQ(h.sent(), (std::vector<BackendCommand>{command::Sync{"gamma"}}));

    // While the worker is busy every card's buttons are disabled and send nothing.
    h.events.send(event::Busy{true});
    ui.frame(draw);
    for (const char* card : {"Alpha", "Beta"}) {
        EXPECT_FALSE(card_button(card, "Sync")->enabled) << card;
        EXPECT_FALSE(card_button(card, "Start Playtest")->enabled) << card;
    }
    // Disabled buttons are still drawn and can be clicked at; what counts is that no command
    // follows.
    press(card_button("Alpha", "Start Playtest"));
    press(card_button("Beta", "Sync"));
    EXPECT_TRUE(h.sent().empty());

    h.events.send(event::Busy{false});
    ui.frame(draw);
    // The buttons come back with the end of the job, without a new playtest list.
    EXPECT_TRUE(card_button("Beta", "Sync")->enabled);
}

// Beside the progress line, while a sync (or a Start's sync) runs and only then: Stop asks the
// running sync to stop, once.
TEST_F(MainView, WhileASyncRunsTheStatusBarOffersStopWhichStopsIt) {
    constexpr std::string_view kStop = "\u23F9 Stop";
    ui.frame(draw);
    EXPECT_EQ(ui.find(kStop, WidgetKind::Button), nullptr);
    h.events.send(event::Busy{true});  // an update, say: nothing to stop
    ui.frame(draw);
    EXPECT_EQ(ui.find(kStop, WidgetKind::Button), nullptr);
    h.events.send(event::Busy{false});

    // The token must come from the app's own stop object and exist before the click, since it is
    // what shows that the click reached the running sync.
    const std::stop_token sync = h.sync_stop->begin();  // as the worker does when a sync begins
    // The second flag is what marks the job as a sync; the plain Busy above left Stop hidden.
    h.events.send(event::Busy{true, true});
    ui.frame(draw);
    ASSERT_TRUE(ui.click(kStop, draw, WidgetKind::Button)) << "no Stop while a sync runs";
    EXPECT_TRUE(sync.stop_requested());
    ui.frame(draw);
    // Stop stays visible but disabled until the worker reports that it is idle, so a second
    // request cannot be made for the same sync.
    EXPECT_FALSE(ui.find(kStop, WidgetKind::Button)->enabled);

    h.events.send(event::Busy{false});
    ui.frame(draw);
    EXPECT_EQ(ui.find(kStop, WidgetKind::Button), nullptr);
}

// The speed shows beside the progress line it followed, and goes with the next status line.
TEST_F(MainView, TheStatusBarShowsTheSpeedBesideTheProgressLine) {
    const std::string progress = "Downloading 1/4 files — 10.0 MiB / 40.0 MiB (4 at a time)";
    // The order matters: a status line removes the speed shown before it, so the speed has to
    // follow the line it belongs to.
    h.events.send(event::Status{progress});
    h.events.send(event::Speed{"2.0 MiB/s, 15 s left"});
    ui.frame(draw);
    const WidgetRecord* line = ui.find(progress, WidgetKind::Text);
    const WidgetRecord* speed = ui.find("2.0 MiB/s, 15 s left", WidgetKind::Text);
    ASSERT_NE(line, nullptr);
    ASSERT_NE(speed, nullptr);
    // To the right of the progress line and in the same window, so the two share the status bar.
    EXPECT_GT(speed->min.x, line->max.x);
    EXPECT_EQ(speed->window, line->window);

    h.events.send(event::Status{"Sync complete: Alpha"});
    ui.frame(draw);
    EXPECT_EQ(ui.find("2.0 MiB/s, 15 s left"), nullptr);
}

TEST_F(MainView, NoPlaytestsShowsOneCentredLine) {
    ui.frame(draw);
    const WidgetRecord* none = ui.find("No playtests are available right now.");
    ASSERT_NE(none, nullptr) << ui.dump();
    // Compares the middle of the text with the middle of the window; 12 pixels of slack allow for
    // padding and rounding.
    EXPECT_NEAR((none->min.x + none->max.x) * 0.5f, ImGui::GetIO().DisplaySize.x * 0.5f, 12.0f);
    EXPECT_EQ(ui.find("Sync"), nullptr);
}

TEST_F(MainView, FilesSectionFetchesOnceThenShowsFoldersAndFilesInByteOrder) {
    list({{"alpha", "Alpha", PlaytestState::Open, BuildStatus::Ready, 1}});
    ui.frame(draw);
    const WidgetRecord* header = ui.find("Files", WidgetKind::CollapsingHeader);
    ASSERT_NE(header, nullptr) << ui.dump();
    // "0" is a closed header. A closed section sends no request, which the next check confirms.
    EXPECT_EQ(header->value, "0");
    EXPECT_TRUE(h.sent().empty());

    press(header);
    EXPECT_TRUE(ui.shows("Loading\u2026")) << ui.dump();
    // One more frame with the section open and the list still missing; the check below then finds
    // a single FetchFiles, not one per frame.
    ui.frame(draw);
    EXPECT_EQ(h.sent(), (std::vector<BackendCommand>{command::FetchFiles{"alpha"}}));

    // States reported during a sync reach the rows of the list that arrives later.
    h.events.send(event::FileState{"alpha", "a/b.bin", 10, FileSyncState::Downloading});
    h.events.send(event::FileState{"alpha", "a.txt", 5, FileSyncState::Present});
    h.events.send(event::Files{"alpha", {{"a.txt", "", 5}, {"a/b.bin", "", 10}, {"a-b/c", "", 1}}});
    ui.frame(draw);
    // 5 + 10 + 1 = 16 bytes over three files; the folders "a" and "a-b" are not counted.
    ASSERT_NE(ui.find("3 Files, 16 B", WidgetKind::CollapsingHeader), nullptr) << ui.dump();
    // Folder "a" comes first but its file last, because '-' and '.' sort before '/'. A row missing
    // after the first would give -1 and break the rising order.
    const std::vector<float> ys = rows_of({"a", "a-b", "a-b/c", "a.txt", "a/b.bin"});
    for (std::size_t i = 1; i < ys.size(); ++i) EXPECT_LT(ys[i - 1], ys[i]) << i << "\n" << ui.dump();

    EXPECT_EQ(ui.find("a", WidgetKind::Text)->font, ui.fonts.strong);
    EXPECT_TRUE(ui.shows("10 B"));
    EXPECT_EQ(ui.find("a/b.bin")->colour, kDownloadingAmber);
    EXPECT_EQ(ui.find("downloading\u2026")->colour, kDownloadingAmber);
    EXPECT_EQ(ui.find("a.txt")->colour, kRunningGreen);
    EXPECT_EQ(ui.find("\u2714 synced")->colour, kRunningGreen);
    // Nothing was reported for this file, so it has the look of one that is not present: normal
    // text colour for the path and a dimmed dash for the state.
    EXPECT_EQ(ui.find("a-b/c")->colour, to_rgb(ImGui::GetStyle().Colors[ImGuiCol_Text]));
    EXPECT_EQ(ui.find("\u2014")->colour, to_rgb(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]));

    // A state change shows in the next frame, though the table is kept between frames.
    h.events.send(event::FileState{"alpha", "a/b.bin", 10, FileSyncState::Present});
    ui.frame(draw);
    EXPECT_EQ(ui.find("a/b.bin")->colour, kRunningGreen);
    EXPECT_EQ(ui.find("downloading\u2026"), nullptr);
    // Neither the arrival of the list nor the state changes led to another fetch.
    EXPECT_TRUE(h.sent().empty());
}

TEST_F(MainView, AFailedFetchShowsNoFilesAndIsNotRepeated) {
    list({{"alpha", "Alpha", PlaytestState::Open, BuildStatus::Ready, 1}});
    ui.frame(draw);
    press(ui.find("Files", WidgetKind::CollapsingHeader));
    ui.frame(draw);
    // Also empties the command record, so the check at the end sees only what came after the
    // failure.
    EXPECT_EQ(h.sent().size(), 1u);
    // An empty list is how a failed fetch arrives. It counts as an answer, so the section stops
    // loading and the header gets its count and size.
    h.events.send(event::Files{"alpha", {}});
    ui.frame(draw);
    EXPECT_TRUE(ui.shows("No files.")) << ui.dump();

    // Closed and opened again: still no second request.
    press(ui.find("0 Files, 0 B", WidgetKind::CollapsingHeader));
    EXPECT_FALSE(ui.shows("No files."));
    press(ui.find("0 Files, 0 B", WidgetKind::CollapsingHeader));
    EXPECT_TRUE(ui.shows("No files."));
    EXPECT_TRUE(h.sent().empty());
}

TEST_F(MainView, ConsoleTabCountsLinesAndCopiesOrClearsThem) {
    ui.frame(draw);
    ASSERT_TRUE(ui.shows("Console")) << ui.dump();
    // Two complete lines and one unfinished: the tab counts 2, but all three are drawn.
    h.events.send(event::ConsoleLine{"first\nsecond\nhalf"});
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Console (2)", draw, WidgetKind::Selectable)) << ui.dump();
    EXPECT_EQ(h.app->main_view.tab, MainTab::Console);
    ui.frame(draw);
    EXPECT_TRUE(ui.shows("No playtest running; the output of the last one stays here."));
    for (const char* line : {"first", "second", "half"}) {
        ASSERT_NE(ui.find(line), nullptr) << line << "\n" << ui.dump();
        EXPECT_EQ(ui.find(line)->font, ui.fonts.monospace);
    }
    EXPECT_LT(ui.find("Copy all")->max.x, ui.find("Clear")->min.x);

    struct Case {
        const char* name;
        std::string output;
        std::string copied;
    };
    // The copy joins the lines with newlines and adds none after the last. "first\n\n" is the two
    // lines "first" and "", so it copies as "first\n", while "first\nsecond\n" loses its final
    // newline.
    const std::vector<Case> cases = {
        {"lines and pending text", "first\nsecond\nhalf", "first\nsecond\nhalf"},
        {"lines only", "first\nsecond\n", "first\nsecond"},
        {"pending text only", "half", "half"},
        {"an empty line at the end", "first\n\n", "first\n"},
        {"nothing", "", ""},
        // The game's own text, not the stand-ins the console draws.
        {"wide symbols and U+FE0F", "\xF0\x9F\x92\xBE saved\n\xE2\x9C\x94\xEF\xB8\x8F ok",
         "\xF0\x9F\x92\xBE saved\n\xE2\x9C\x94\xEF\xB8\x8F ok"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty console, otherwise the output of the earlier ones would
        // be copied too.
        clear_console_view(h.app->console);
        h.events.send(event::ConsoleLine{c.output});
        // Without a known old value, the "nothing" case could pass on a clipboard that was never
        // written; copying an empty console has to replace this text with an empty one.
        ImGui::SetClipboardText("stale");
        ui.frame(draw);
        ASSERT_TRUE(ui.click("Copy all", draw)) << c.name;
        EXPECT_EQ(std::string(ImGui::GetClipboardText()), c.copied) << c.name;
    }

    h.events.send(event::ConsoleLine{"x\ny"});
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Clear", draw));
    // Clear has to empty both buffers, including the unfinished line: "y" has no newline and is
    // held as pending text, not counted as a line.
    for (const ConsoleBuffer* buffer : {&h.app->console.lines, &h.app->console.captured}) {
        EXPECT_EQ(console_line_count(*buffer), 0u);
        EXPECT_EQ(buffer->pending, "");
    }
    ui.frame(draw);
    EXPECT_TRUE(ui.shows("Console"));
}

TEST_F(MainView, TheConsoleTabKeepsItsIdWhileLinesArrive) {
    ui.frame(draw);
    const WidgetRecord* empty = ui.find("Console", WidgetKind::Selectable);
    ASSERT_NE(empty, nullptr) << ui.dump();
    // The id is copied because the widget pointer belongs to this frame and several more are drawn
    // below.
    const ImGuiID id = empty->id;
    // The label goes from "Console" to "Console (1)" to "Console (3)". ImGui takes the id from the
    // part after "###", so it stays equal; if it changed, a press begun on the old label would not
    // be completed on the new one.
    for (const char* output : {"one\n", "two\nthree\n"}) {
        h.events.send(event::ConsoleLine{output});
        ui.frame(draw);
        const auto tabs = ui.find_containing("Console (");
        ASSERT_EQ(tabs.size(), 1u) << ui.dump();
        EXPECT_EQ(tabs[0]->id, id) << tabs[0]->text;
    }
    EXPECT_TRUE(ui.shows("Console (3)"));
}

TEST_F(MainView, TheConsoleLaysOutOnlyTheRowsInViewAndFollowsNewLines) {
    std::string output;
    for (int i = 0; i < 20000; ++i) output += "line " + std::to_string(i) + "\n";
    // Written straight into the buffer, so the console is full before its first frame.
    append_console(h.app->console.lines, output);
    h.app->main_view.tab = MainTab::Console;
    ui.frame(draw);
    // A second frame, because in ImGui a scroll position set in one frame takes effect in the
    // next; the same holds after the new line below.
    ui.frame(draw);
    // Far fewer widgets than the 20000 lines: only the visible rows are submitted, which keeps the
    // cost of a frame independent of the output's length.
    EXPECT_LT(ui.widgets().size(), 200u);
    EXPECT_TRUE(ui.shows("line 19999")) << ui.dump();
    EXPECT_FALSE(ui.shows("line 0"));

    h.events.send(event::ConsoleLine{"newest\n"});
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_TRUE(ui.shows("newest")) << ui.dump();
    // 20000 lines plus one still count as 20000, so the oldest line was dropped to make room.
    EXPECT_TRUE(ui.shows("Console (20000)"));
}

TEST_F(MainView, TheAdminTabIsForAdministratorsOnly) {
    list({{"alpha", "Alpha", PlaytestState::Open, BuildStatus::Ready, 1}});
    ui.frame(draw);
    EXPECT_FALSE(ui.shows("Admin"));

    // The role can change during a session, and the tab appears in the next frame without signing
    // in again.
    apply_server_event(*h.app, AccessEvent{"Administrator", std::nullopt});
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Admin", draw, WidgetKind::Selectable)) << ui.dump();
    EXPECT_EQ(h.app->main_view.tab, MainTab::Admin);
    ui.frame(draw);
    // The Admin tab replaces the playtest list; it is not drawn beside it.
    EXPECT_FALSE(ui.shows("Alpha"));

    // Demoted while the Admin tab is selected: the playtest list is shown.
    h.events.send(event::Server{AccessEvent{"Developer", std::nullopt}});
    ui.frame(draw);
    EXPECT_FALSE(ui.shows("Admin"));
    EXPECT_TRUE(ui.shows("Alpha")) << ui.dump();
}

TEST_F(MainView, FitsTheClientWindowWithoutOverlaps) {
    list({{"alpha", "Harbour Demo", PlaytestState::Open, BuildStatus::Ready, 1},
          {"beta", "Night Market", PlaytestState::Pending, BuildStatus::Building, 1}});
    // Sent before the section is opened, so the header already has its totals: 48000000 + 900
    // bytes is 45.8 MiB. Opening it then shows the table, the widest content of a card.
    h.events.send(event::Files{"alpha", {{"Game/Binaries/harbour.exe", "", 48000000}, {"Game/readme.txt", "", 900}}});
    ui.frame(draw);
    press(ui.find("2 Files, 45.8 MiB", WidgetKind::CollapsingHeader));
    ui.frame(draw);
    // A 16-letter name and an empty one, to try the layout at both extremes with the Files table
    // open.
    for (const std::string& username : {std::string("abcdefghijklmnop"), std::string()}) {
        h.app->options.user_name = username;
        ui.frame(draw);
        std::vector<const WidgetRecord*> central;
        for (const WidgetRecord& w : ui.widgets()) {
            EXPECT_GE(w.min.x, 0.0f) << w.text;
            EXPECT_LE(w.max.x, ImGui::GetIO().DisplaySize.x) << w.text << "\n" << ui.dump();
            // Only widgets of the central window are compared with each other; the window bounds
            // above apply to every widget.
            if (w.window.starts_with("central")) central.push_back(&w);
        }
        for (std::size_t i = 0; i < central.size(); ++i) {
            // Starting at i + 1 compares each pair once and never a widget with itself.
            for (std::size_t j = i + 1; j < central.size(); ++j) {
                EXPECT_FALSE(overlaps(*central[i], *central[j]))
                    << "\"" << central[i]->text << "\" overlaps \"" << central[j]->text << "\"\n" << ui.dump();
            }
        }
    }
}

}  // namespace
}  // namespace brenmoor
