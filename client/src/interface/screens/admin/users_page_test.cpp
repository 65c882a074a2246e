// The users page and its hold-to-confirm dialog in headless frames, on a clock the test drives.
#include "screens/admin/users_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/admin/discord_rules.hpp"
#include "screens/app.hpp"
#include "testing/app_test_support.hpp"
#include "testing/ui_test_support.hpp"

namespace brenmoor {
namespace {

using namespace std::chrono_literals;
using testing_support::AppHarness;

UserSummary user(std::string name, std::uint64_t id, std::optional<std::string> role = "Guest") {
    UserSummary u;
    u.username = std::move(name);
    u.discord_id = id;
    u.role = std::move(role);
    u.logged_in = true;
    u.ip = "10.0.0." + std::to_string(id % 250);
    return u;
}


// Each `ui.frame(draw)` runs the whole `update`, so one frame applies the waiting events, draws
// the page and sends the commands it queued. The tests therefore check what left for the worker,
// not just the page's state.
struct UsersPage : ::testing::Test {
    UiTest ui{ImVec2(1280.0f, 900.0f)};
    AppHarness h;
    HoldClock::time_point now{};
    std::function<void()> draw = [this] { update(*h.app, ui.fonts); };

    // The closing `h.sent()` discards what the set-up itself sent. Reading the list empties it, so
    // every later check sees only the commands sent since the one before.
    void SetUp() override {
        apply_server_event(*h.app, HelloEvent{"admin", 3, "Administrator", std::nullopt});
        h.app->main_view.tab = MainTab::Admin;
        h.app->admin_area.tab = AdminTab::Users;
        // The lambda reads the fixture's `now` at each call, so the hold's progress follows the
        // time the test sets, not how long the frames really take.
        h.app->admin_area.users_page.now = [this] { return now; };
        h.sent();
    }

    void users(std::vector<UserSummary> list) {
        // The list travels through the event channel and reaches the page only when the next frame
        // drains it, hence the frames drawn below.
        h.events.send(event::Server{UsersEvent{std::move(list)}});
        // The grid's columns take their widths from what the frames before drew.
        for (int i = 0; i < 3; ++i) ui.frame(draw);
    }

    // Holds the left button down over the widget for `held`, frame by frame.
    void hold(const WidgetRecord& button, std::chrono::milliseconds held) { hold_down(ui, button, now, held, draw); }

    // The frame after the button goes up lets the dialog notice the release; the clock stands
    // still meanwhile.
    void release() {
        ImGui::GetIO().MouseDown[0] = false;
        ui.frame(draw);
    }

    // Rows count from 0 among the buttons with exactly this label, so a banned user's "Unban" is
    // not counted for "Ban". `seen` grows only on a match because `&&` stops early. With too few
    // such buttons the result is null.
    const WidgetRecord* button_on_row(std::string_view label, std::size_t row) {
        std::size_t seen = 0;
        for (const WidgetRecord& w : ui.widgets()) {
            if (w.kind == WidgetKind::Button && w.text == label && seen++ == row) return &w;
        }
        return nullptr;
    }
};

TEST_F(UsersPage, SearchPagesAndTheEmptyList) {
    std::vector<UserSummary> list;
    // Gives alpha0 to alpha29 and beta30 to beta119: 30 and 90 users, or pages of 50, 50 and 20 at
    // the default page size.
    for (int i = 0; i < 120; ++i) list.push_back(user((i < 30 ? "alpha" : "beta") + std::to_string(i), 1000 + i));
    users(list);
    EXPECT_TRUE(ui.shows("Page 1 / 3")) << ui.dump();
    EXPECT_TRUE(ui.shows("Showing 1\u201350 of 120"));
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(ui.click("\u25B6", draw, WidgetKind::Button));
    ui.frame(draw);
    EXPECT_TRUE(ui.shows("Page 3 / 3"));
    EXPECT_TRUE(ui.shows("Showing 101\u2013120 of 120"));
    EXPECT_FALSE(ui.find("\u25B6", WidgetKind::Button)->enabled);

    // Narrowing to 30 users on page 3 leaves one page, without pager buttons.
    h.app->admin_area.users_page.search = " ALPHA ";
    // The blanks and capitals of " ALPHA " must not matter. The page index was 2; 30 matches fill
    // only one page of 50, so it snaps back to 0.
    ui.frame(draw);
    EXPECT_TRUE(ui.shows("Showing 1\u201330 of 30")) << ui.dump();
    EXPECT_EQ(ui.find("\u25B6", WidgetKind::Button), nullptr);
    EXPECT_EQ(h.app->admin_area.users_page.page, 0u);

    ASSERT_TRUE(ui.click("\u2716", draw, WidgetKind::Button));
    EXPECT_EQ(h.app->admin_area.users_page.search, "");
    h.app->admin_area.users_page.search = "nobody";
    ui.frame(draw);
    EXPECT_TRUE(ui.shows("0 shown"));
    EXPECT_TRUE(ui.shows("No users match."));
}

TEST_F(UsersPage, AddressesHideUntilClickedAndTimesShowInUtc) {
    UserSummary seen = user("gus", 12);
    // This is 11:41:59 UTC, so the expected "11:41" also proves that the seconds are cut and not
    // rounded. The last-seen time stays 0 and shows as a dash.
    seen.first_seen = 1759491719;
    users({seen});
    EXPECT_TRUE(ui.shows("\u2022\u2022\u2022\u2022\u2022\u2022\u2022"));
    EXPECT_FALSE(ui.shows("10.0.0.12"));
    EXPECT_TRUE(ui.shows("2025-10-03 11:41"));
    EXPECT_TRUE(ui.shows("\u2014")) << "last seen 0";
    ASSERT_TRUE(ui.click("\u2022\u2022\u2022\u2022\u2022\u2022\u2022", draw));
    ui.frame(draw);
    EXPECT_TRUE(ui.shows("10.0.0.12"));
    // Revealed addresses are kept by Discord ID, not by row, so sorting or paging cannot uncover
    // another user's address.
    EXPECT_TRUE(h.app->admin_area.users_page.revealed_ips.contains(12u));
}

TEST_F(UsersPage, HoldingFiveSecondsBansOnceWhileStillHeld) {
    users({user("admin", 3, "Administrator"), user("gus", 12)});
    // The viewer's own row comes first by name: both of its buttons are disabled.
    EXPECT_FALSE(button_on_row("Revoke", 0)->enabled);
    EXPECT_FALSE(button_on_row("Ban", 0)->enabled);
    ui.click_at(centre(*button_on_row("Ban", 1)), draw);
    ui.frame(draw);
    ASSERT_TRUE(ui.shows("Ban gus?")) << ui.dump();
    EXPECT_TRUE(ui.shows("Discord ID 12"));
    EXPECT_TRUE(ui.shows("Press and hold the button for 5 seconds"));

    // A copy, because the frames drawn by `hold` record their widgets anew; its position is used
    // again after them.
    const WidgetRecord hold_button = *ui.find("Hold to ban", WidgetKind::Button);
    // One step short of the limit: 4.9 seconds must show as progress yet send nothing on release.
    hold(hold_button, 4900ms);
    EXPECT_TRUE(ui.shows("4.9 s / 5 s")) << ui.dump();
    release();
    EXPECT_TRUE(ui.shows("Press and hold the button for 5 seconds"));
    EXPECT_TRUE(h.sent().empty()) << "4.9 seconds send nothing";

    // Leaving the button restarts the count.
    hold(hold_button, 3s);
    // The mouse button stays down while the pointer leaves for one frame. Without a restart the 3
    // and 4 seconds would add up to 7 and ban the user; instead the count shows 4.0.
    ImGui::GetIO().MousePos = ImVec2(5.0f, 5.0f);
    ui.frame(draw);
    ImGui::GetIO().MousePos = centre(hold_button);
    hold(hold_button, 4s);
    EXPECT_TRUE(h.sent().empty());
    EXPECT_TRUE(ui.shows("4.0 s / 5 s")) << ui.dump();

    // Continues the same press, so 4 + 1 seconds reach the limit of 5 exactly.
    hold(hold_button, 1s);
    const auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u) << "confirmed while the button is still held";
    EXPECT_EQ(sent[0], BackendCommand(command::SetBanned{12, true}));
    EXPECT_FALSE(h.app->admin_area.users_page.action);
    ui.frame(draw);
    EXPECT_FALSE(ui.shows("Ban gus?"));
    // Letting go after the confirmation must not send the ban a second time.
    release();
    EXPECT_TRUE(h.sent().empty());
}

TEST_F(UsersPage, EscapeWhileHoldingCancels) {
    users({user("gus", 12)});
    ui.click_at(centre(*button_on_row("Revoke", 0)), draw);
    ui.frame(draw);
    ASSERT_TRUE(ui.shows("Revoke the session of gus?"));
    hold(*ui.find("Hold to revoke", WidgetKind::Button), 2s);
    ImGuiIO& io = ImGui::GetIO();
    // The key is down for a single frame, while the mouse button is still held from the two
    // seconds before.
    io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = true;
    ui.frame(draw);
    io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = false;
    release();
    EXPECT_FALSE(h.app->admin_area.users_page.action);
    EXPECT_FALSE(ui.shows("Revoke the session of gus?"));
    // Six seconds would be enough in the dialog, but a hold on the grid's own button must not
    // count as a confirmation.
    hold(*button_on_row("Revoke", 0), 6s);
    release();
    EXPECT_TRUE(h.sent().empty());
}

// A click of any mouse button outside the dialog abandons the action.
TEST_F(UsersPage, AClickOfAnyButtonOutsideCancels) {
    users({user("gus", 12)});
    ImGuiIO& io = ImGui::GetIO();
    // ImGui numbers the buttons 0 left, 1 right and 2 middle. Each round opens the dialog afresh,
    // so it also shows that the round before left nothing behind.
    for (int mouse_button = 0; mouse_button < 3; ++mouse_button) {
        SCOPED_TRACE(mouse_button);
        ui.click_at(centre(*button_on_row("Ban", 0)), draw);
        ui.frame(draw);
        ASSERT_TRUE(ui.shows("Ban gus?"));
        io.MousePos = ImVec2(5.0f, 880.0f);
        io.MouseDown[mouse_button] = true;
        ui.frame(draw);
        io.MouseDown[mouse_button] = false;
        ui.frame(draw);
        EXPECT_FALSE(h.app->admin_area.users_page.action);
        EXPECT_FALSE(ui.shows("Ban gus?"));
    }
    EXPECT_TRUE(h.sent().empty());
}

// The end of the session drops a pending action and the announcement dialog: the next
// administrator to log in never meets them.
TEST_F(UsersPage, TheEndOfTheSessionDropsAPendingActionAndTheAnnouncementDialog) {
    users({user("gus", 12)});
    ui.click_at(centre(*button_on_row("Ban", 0)), draw);
    ui.frame(draw);
    // Makes sure an action is pending, or the check after the logout would pass without proving
    // anything.
    ASSERT_TRUE(h.app->admin_area.users_page.action);
    h.app->admin_area.discord_page.announce_editor = open_announce_adder();
    h.events.send(event::LoggedOut{"Please log in again (session revoked)."});
    ui.frame(draw);
    EXPECT_FALSE(h.app->admin_area.users_page.action);
    EXPECT_FALSE(h.app->admin_area.discord_page.announce_editor);

    // The next login. `reset_session` puts the main tab back to Playtest, so the tabs must be
    // chosen again before the users page is drawn.
    apply_server_event(*h.app, HelloEvent{"admin", 3, "Administrator", std::nullopt});
    h.app->main_view.tab = MainTab::Admin;
    h.app->admin_area.tab = AdminTab::Users;
    users({user("gus", 12)});
    EXPECT_FALSE(ui.shows("Ban gus?"));
    EXPECT_TRUE(h.sent().empty());
}

}  // namespace
}  // namespace brenmoor
