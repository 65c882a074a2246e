// Force Stop on a card ends a real running game: a script started by the process starter in a
// scratch playtest folder.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "process/game_process.hpp"
#include "screens/app.hpp"
#include "testing/app_test_support.hpp"
#include "testing/eventually.hpp"
#include "testing/process_ended_posix.hpp"
#include "testing/ui_test_support.hpp"

namespace brenmoor {
namespace {

using namespace std::chrono_literals;
using testing_support::AppHarness;
using testing_support::eventually;
using testing_support::process_ended;
using harness::read_file;
using harness::write_file;

// Finds the row by the height of the name's centre, so "Sync" on Alpha's card is not mistaken for
// Beta's. Null means no such button, which some checks below expect.
const WidgetRecord* button_on_row_of(const UiTest& ui, std::string_view name, std::string_view label) {
    const WidgetRecord* title = ui.find(name, WidgetKind::Text);
    if (title == nullptr) return nullptr;
    const float y = (title->min.y + title->max.y) * 0.5f;
    for (const WidgetRecord& w : ui.widgets()) {
        if (w.kind == WidgetKind::Button && w.text == label && w.min.y <= y && y <= w.max.y) return &w;
    }
    return nullptr;
}

// While a game runs, the other playtests can still be synced (each has its own folder), but no
// second game starts.
TEST(ForceStop, EndsTheRunningGameAndNoOtherGameStartsUntilThen) {
    UiTest ui;
    AppHarness h;
    const auto draw = [&] { update(*h.app, ui.fonts); };
    apply_server_event(*h.app, HelloEvent{"Tester", 1, "Guest", std::nullopt});
    // Both playtests are open and ready, so a guest may start either; only the running game can
    // hide or disable the buttons.
    apply_server_event(*h.app, PlaytestsEvent{{{"alpha", "Alpha", PlaytestState::Open, BuildStatus::Ready, 5},
                                               {"beta", "Beta", PlaytestState::Open, BuildStatus::Ready, 7}}});

    // The shell writes its own process ID, and exec then puts sleep in its place under the same
    // ID. The file therefore names the very process that must end.
    write_file(h.dir / "game.sh", "#!/bin/sh\necho $$ > pid\nexec sleep 30\n");
    auto started = start_game_process({"game.sh"}, h.dir.path, false, [](std::string) {});
    ASSERT_TRUE(started.ok()) << started.error().text();
    h.events.send(event::GameStarted{RunningGame{"alpha", "Alpha", started->program, 5, std::move(started->process)}});
    // The script runs on its own time, so the test waits until the file has content before reading
    // it.
    ASSERT_TRUE(eventually([&] { return !read_file(h.dir / "pid").empty(); }));
    std::string pid = read_file(h.dir / "pid");
    // Drops the line break that echo adds. The wait above makes sure there is a character to
    // remove.
    pid.pop_back();

    ui.frame(draw);
    ASSERT_TRUE(h.app->running.has_value());
    const WidgetRecord* stop = button_on_row_of(ui, "Alpha", "Force Stop");
    ASSERT_NE(stop, nullptr) << ui.dump();
    EXPECT_EQ(stop->fill, kDangerButtonRed);
    EXPECT_EQ(stop->colour, kWhite);
    EXPECT_TRUE(stop->enabled);
    // The running playtest's card has Force Stop alone: its other buttons are absent, not merely
    // disabled.
    EXPECT_EQ(button_on_row_of(ui, "Alpha", "Sync"), nullptr);
    EXPECT_EQ(button_on_row_of(ui, "Alpha", "Start Playtest"), nullptr);
    EXPECT_TRUE(button_on_row_of(ui, "Beta", "Sync")->enabled);
    EXPECT_FALSE(button_on_row_of(ui, "Beta", "Start Playtest")->enabled);
    EXPECT_TRUE(ui.shows("Running: Alpha"));

    ui.click_at(ImVec2((stop->min.x + stop->max.x) * 0.5f, (stop->min.y + stop->max.y) * 0.5f), draw);
    ui.move_mouse_away();
    // The click alone must clear the running game; no event from the process is waited for.
    EXPECT_FALSE(h.app->running.has_value());
    EXPECT_EQ(h.app->status_text, "Alpha: game.sh was force-stopped.");
    const std::size_t lines = console_line_count(h.app->console.lines);
    ASSERT_GT(lines, 0u);
    EXPECT_EQ(console_line(h.app->console.lines, lines - 1), "==== game.sh force-stopped ====");
    // The process may take a moment to disappear after the client has let go of it, so its end is
    // polled for.
    EXPECT_TRUE(eventually([&] { return process_ended(pid); }));
    // The client ends the game itself, without a command to the backend.
    EXPECT_TRUE(h.sent().empty());

    // The buttons recorded before still show the running game, so a new frame is drawn first.
    ui.frame(draw);
    EXPECT_TRUE(button_on_row_of(ui, "Alpha", "Start Playtest")->enabled) << ui.dump();
    EXPECT_TRUE(button_on_row_of(ui, "Beta", "Sync")->enabled);
}

}  // namespace
}  // namespace brenmoor
