// Two playtests side by side in the real window against the real dev server: both installed and
// shown with their sizes, a new build of the one not synced last announced on its card, and
// "Remove files…" held until it is taken, not before its five seconds, the saves kept.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "harness.hpp"
#include "net/api_paths.hpp"
#include "net/http.hpp"
#include "screens/app.hpp"
#include "settings/settings.hpp"
#include "testing/client_window.hpp"
#include "testing/served_client.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::Json;
using namespace std::chrono_literals;

// Drives the real client window against a dev server holding two small playtests, Heath and Moss.
// SetUp writes the builds, serves them, points a client folder at the server's address and opens
// the window, in that order because each step needs the one before. The test then acts through the
// cards' buttons and checks the results both on screen and on disk. Both cards carry the same
// button labels, so a button is picked by its height beside the card's name.
struct LibraryWindow : ::testing::Test {
    // Members are destroyed in reverse order, so the window goes before the server it talks to,
    // and the directory both use goes last.
    harness::ScratchDir dir = harness::make_temp_dir("brenmoor-library-window");
    harness::DevServer server;
    std::unique_ptr<testing_support::ClientWindow> client;
    fs::path folder;

    testing_support::WindowDriver& ui() { return client->ui; }
    fs::path data() const { return dir.path / "server"; }
    fs::path installed(const std::string& slug) const { return folder / "playtests" / slug; }

    void SetUp() override {
        ASSERT_TRUE(harness::write_file(data() / "heath", "game.sh", "echo heath\n").ok());
        ASSERT_TRUE(harness::write_file(data() / "moss", "game.sh", "echo moss\n").ok());
        // With the 10 bytes of game.sh this makes 3010 bytes, which the card shows as 2.9 KiB
        // (3010 / 1024 = 2.94).
        ASSERT_TRUE(harness::write_file(data() / "moss", "Data/moss.pak", std::string(3000, 'm')).ok());
        harness::ServerState state = harness::minimal_records();
        harness::StoredPlaytest heath = harness::local_playtest_record("heath", "Heath", "heath", "sh game.sh");
        // Files under Saved/ must outlive a removal; Moss gets no such setting here.
        heath.settings.preserve = "Saved/";
        state.playtests = {heath, harness::local_playtest_record("moss", "Moss", "moss", "sh game.sh")};
        auto started = testing_support::serve_state(data(), state);
        ASSERT_TRUE(started.ok()) << started.error().text();
        server = std::move(started).value();
        folder = dir.path / "client";
        ASSERT_TRUE(testing_support::point_client_folder(folder, server.url, "guest-token").ok());
        auto opened = testing_support::start_client_window(folder);
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        client = std::move(opened).value();
        ASSERT_TRUE(ui().wait_until("both cards offer Sync", [&] {
            return ui().find(WidgetKind::Text, "Heath") && ui().find(WidgetKind::Text, "Moss") &&
                   ui().shows_enabled_button("Sync");
        }));
    }

    // An ASSERT in a helper leaves only the helper, so callers wrap this in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void wait_for_builds() {
        const Result<Json> builds = harness::fault(server, {{"cmd", "wait_builds"}});
        ASSERT_TRUE(builds.ok()) << builds.error().text();
    }

    // The button with this label on the card whose name is `card` (its header row).
    const WidgetRecord* on_card(const std::string& card, const std::string& label) {
        const WidgetRecord* name = ui().find(WidgetKind::Text, card);
        if (name == nullptr) return nullptr;
        // The middle of the name picks the row: a name from 100 to 120 gives 110, which a button
        // from 104 to 128 covers and one on a lower card does not. The result points into the
        // recorder's list, so use it before that list changes.
        const float y = (name->min.y + name->max.y) * 0.5f;
        for (const WidgetRecord& w : ui().recorder.widgets) {
            if (w.kind == WidgetKind::Button && w.text == label && w.min.y <= y && y <= w.max.y) return &w;
        }
        return nullptr;
    }

    // Waiting for the card's own name in the message keeps the second sync from being satisfied by
    // the first one's "Sync complete". The button must be enabled again too, so that the next sync
    // can be clicked.
    [[nodiscard]] ::testing::AssertionResult sync(const std::string& card) {
        const WidgetRecord* button = on_card(card, "Sync");
        if (button == nullptr) return ::testing::AssertionFailure() << "no Sync on " << card << "; " << ui().dump();
        if (auto clicked = ui().click_on(*button); !clicked) return clicked;
        return ui().wait_until(card + " is synced", [&] {
            return ui().shows_text("Sync complete: " + card) && ui().shows_enabled_button("Sync");
        });
    }
};

TEST_F(LibraryWindow, TwoPlaytestsSideBySideANewBuildOfEitherAndRemovalWithTheHold) {
    ASSERT_TRUE(sync("Heath"));
    // Adds 6 bytes to the 11 of game.sh, hence the 17 B expected below.
    ASSERT_TRUE(harness::write_file(installed("heath"), "Saved/slot.sav", "a save").ok());
    ASSERT_TRUE(sync("Moss"));
    ASSERT_TRUE(ui().wait_until("both cards show their size on disk", [&] {
        return ui().shows_text("Installed, 17 B") && ui().shows_text("Installed, 2.9 KiB");  // the save counts
    }));
    EXPECT_EQ(harness::read_file(installed("heath") / "Saved" / "slot.sav"), "a save");

    // A new build of Heath, which was not the last synced.
    ASSERT_TRUE(harness::write_file(data() / "heath", "game.sh", "echo heath two\n").ok());
    // The rebuild goes out over a separate HTTP context with an admin token, while the window
    // stays logged in as the guest.
    auto admin = std::make_shared<SharedSettings>();
    admin->value.server_url = server.url;
    admin->value.session_token = "admin-token";
    auto http = make_http_context(admin);
    ASSERT_TRUE(http.ok());
    ASSERT_TRUE(send_and_read(*http, build_request(*http, HttpMethod::Post, api::admin_playtest_rebuild("heath"))).ok());
    ASSERT_NO_FATAL_FAILURE(wait_for_builds());
    ASSERT_TRUE(ui().wait_until("Heath's card says New build", [&] {
        return ui().shows_text("New build of Heath available") && ui().find(WidgetKind::Text, "New build") != nullptr;
    }));

    // Both playtests are installed by now, so the button has to be looked up on Heath's card.
    // Labels are compared whole, including the single "…" character.
    const WidgetRecord* remove = on_card("Heath", "Remove files…");
    ASSERT_NE(remove, nullptr) << ui().dump();
    ASSERT_TRUE(ui().click_on(*remove));
    ASSERT_TRUE(ui().wait_until("the hold dialog opens", [&] { return ui().shows_text("Remove the files of Heath?"); }));
    ui().save_screenshot("remove-files");
    // Taken before the press begins, so the measured time can only be longer than the hold itself
    // and a slow machine cannot fail the check.
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(ui().hold(WidgetKind::Button, "Hold to remove", "the hold is taken",
                          [&] { return !ui().shows_text("Remove the files of Heath?"); }));
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, 5s) << "taken before its five seconds";
    ASSERT_TRUE(ui().wait_until("Heath's files are removed", [&] {
        return ui().shows_text("Removed the files of Heath, kept 1 saved file(s)");
    }));
    EXPECT_FALSE(fs::exists(installed("heath") / "game.sh"));
    EXPECT_EQ(harness::read_file(installed("heath") / "Saved" / "slot.sav"), "a save");
    EXPECT_EQ(harness::read_file(installed("moss") / "Data" / "moss.pak"), std::string(3000, 'm'));
    // Moss is still installed, so this text can only come from Heath.
    ASSERT_TRUE(ui().wait_until("Heath is no longer installed", [&] { return ui().shows_text("Not installed"); }));
}

}  // namespace
}  // namespace brenmoor
