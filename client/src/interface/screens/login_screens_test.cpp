// The four screens and the two bars drawn in headless frames: found by their texts, pressed
// with the mouse, and checked for what they changed or sent.
#include "screens/login_screens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "build_info.hpp"
#include "screens/app.hpp"
#include "testing/app_test_support.hpp"
#include "testing/ui_test_support.hpp"
#include "worker/self_update.hpp"

namespace brenmoor {
namespace {

using testing_support::AppHarness;

// Every test draws through `draw`, which runs the whole `update`. Events queued with
// `h.events.send` therefore take effect in the next `ui.frame(draw)`, and checks of what is shown
// come after that frame. `ui` is declared before `h`, so it is built first and destroyed last.
struct Screens : ::testing::Test {
    UiTest ui;
    AppHarness h{with_server("http://127.0.0.1:8080")};
    std::function<void()> draw = [this] { update(*h.app, ui.fonts); };

    // Static because it runs in the initializer of `h`, while the fixture is still being built.
    // The plain http address is what makes the server lines in these tests end in "(unencrypted)".
    static ClientSettings with_server(std::string url) {
        ClientSettings s;
        s.server_url = std::move(url);
        return s;
    }

    // A missing text is recorded as a failure without ending the test. The blank static record is
    // returned so that a chained check such as `shown(x).font` has something to read instead of a
    // null pointer.
    const WidgetRecord& shown(std::string_view text) {
        const WidgetRecord* w = ui.find(text);
        if (w == nullptr) ADD_FAILURE() << "not shown: " << text << "\n" << ui.dump();
        static const WidgetRecord none;
        return w != nullptr ? *w : none;
    }

    // No two widgets of the central area overlap, and each lies inside the display.
    void expect_tidy_layout() {
        // The display bounds are checked for every widget, the bars included, but only those of
        // the "central" window are collected for the overlap check.
        std::vector<const WidgetRecord*> central;
        for (const WidgetRecord& w : ui.widgets()) {
            if (w.window == "central") central.push_back(&w);
            EXPECT_GE(w.min.x, 0.0f) << w.text;
            EXPECT_LE(w.max.x, ImGui::GetIO().DisplaySize.x) << w.text;
            EXPECT_LE(w.max.y, ImGui::GetIO().DisplaySize.y) << w.text;
        }
        for (std::size_t i = 0; i < central.size(); ++i) {
            // Starting at i + 1 compares each pair once and never a widget with itself: three
            // central widgets give the pairs 0-1, 0-2 and 1-2.
            for (std::size_t j = i + 1; j < central.size(); ++j) {
                EXPECT_FALSE(overlaps(*central[i], *central[j]))
                    << "\"" << central[i]->text << "\" overlaps \"" << central[j]->text << "\"\n" << ui.dump();
            }
        }
    }
};

TEST_F(Screens, LogInStartsAnAttemptAndCancelSilencesIt) {
    ui.frame(draw);
    EXPECT_EQ(shown("Brenmoor").font, ui.fonts.heading);
    EXPECT_EQ(shown("Brenmoor").window, "central");
    shown("Access is granted by the roles you hold in the Discord server.");
    const std::string footer = std::string("Client ") + CLIENT_VERSION + " · Server: http://127.0.0.1:8080 (unencrypted)";
    EXPECT_EQ(shown(footer).colour, to_rgb(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]));
    expect_tidy_layout();

    // Leftovers of an earlier attempt are planted first. The press must clear the error, and the
    // check below that no link is shown before `LoginStarted` would fail if the stale address were
    // still in use.
    h.app->login.error = "Login failed.";
    h.app->login.url = "https://stale";
    ASSERT_TRUE(ui.click("Log in with Discord", draw));
    EXPECT_EQ(h.logins_started, 1);
    EXPECT_TRUE(h.app->login.waiting);
    EXPECT_TRUE(h.app->login.error.empty());

    ui.frame(draw);
    EXPECT_EQ(ui.find("Log in with Discord"), nullptr);
    ASSERT_NE(ui.find("", WidgetKind::Spinner), nullptr);
    shown("Finish logging in with Discord in the browser window that just opened.");
    EXPECT_EQ(ui.find("Open the login page again"), nullptr) << "no link before the attempt has a URL";

    // The address reaches the screen only through this event. It opens the browser once by itself,
    // and pressing the link opens the same address a second time, hence the expected list of two
    // equal entries.
    h.events.send(event::LoginStarted{"http://127.0.0.1:8080/authorize?state=1"});
    ui.frame(draw);
    EXPECT_EQ(h.opened_urls.size(), 1u) << "the browser opens when the attempt reports its URL";
    ASSERT_TRUE(ui.click("Open the login page again", draw));
    EXPECT_EQ(h.opened_urls, (std::vector<std::string>(2, "http://127.0.0.1:8080/authorize?state=1")));
    expect_tidy_layout();

    // Without a working browser: the address to select, and a button that copies it.
    const WidgetRecord* address = ui.find("", WidgetKind::InputText);
    ASSERT_NE(address, nullptr) << ui.dump();
    EXPECT_EQ(address->value, "http://127.0.0.1:8080/authorize?state=1");
    // The clipboard is emptied first, so the comparison after the press can only succeed through
    // the button's own copy.
    ImGui::SetClipboardText("");
    ASSERT_TRUE(ui.click("Copy address", draw));
    EXPECT_STREQ(ImGui::GetClipboardText(), "http://127.0.0.1:8080/authorize?state=1");
    EXPECT_EQ(h.opened_urls.size(), 2u) << "copying opens nothing";

    // Cancelling is local to the client: the attempt's state is reset and the generation counter
    // goes up by exactly one, while no command is queued. The counter is read before the press
    // because only the difference matters.
    const std::uint64_t generation = h.app->handles.login_generation->load();
    ASSERT_TRUE(ui.click("Cancel", draw));
    EXPECT_FALSE(h.app->login.waiting);
    EXPECT_FALSE(h.app->login.url);
    EXPECT_EQ(h.app->handles.login_generation->load(), generation + 1);
    EXPECT_TRUE(h.sent().empty()) << "nothing is sent to the server";
    ui.frame(draw);
    shown("Log in with Discord");
}

TEST_F(Screens, ALoginErrorIsShownInRed) {
    // No attempt is started here: the reason carried by `LoggedOut` alone must end up as the red
    // line of the log-in screen.
    h.events.send(event::LoggedOut{"Please log in again (banned)."});
    ui.frame(draw);
    EXPECT_EQ(shown("Please log in again (banned).").colour, kErrorRed);
    expect_tidy_layout();
}

TEST_F(Screens, ConnectingOffersRetryAndLogOut) {
    // The screen and its text are set directly, so this test depends on no sequence of connection
    // events.
    h.app->screen = screen::Connecting{};
    h.app->connection_text = "Connection lost (maintenance); reconnecting…";
    ui.frame(draw);
    EXPECT_EQ(shown("Connection lost (maintenance); reconnecting…").font, ui.fonts.heading);
    shown("Server: http://127.0.0.1:8080 (unencrypted)");
    ASSERT_NE(ui.find("", WidgetKind::Spinner), nullptr);
    expect_tidy_layout();
    // The connection line is not repeated in the bottom bar on this screen.
    EXPECT_EQ(ui.find_containing("Connection lost").size(), 1u);

    ASSERT_TRUE(ui.click("Retry now", draw));
    // The press shows up only as a flag in the shared handles, so the test reads the flag instead
    // of looking for a queued command.
    EXPECT_TRUE(h.app->handles.reconnect_now->load());
    // The kind is given because "Log out" is also the text of an item in the File menu.
    ASSERT_TRUE(ui.click("Log out", draw, WidgetKind::Button));
    EXPECT_EQ(h.app->screen, Screen{screen::NeedLogin{}});
}

TEST_F(Screens, DeniedNamesTheUserAndAsksForARoleCheck) {
    // With no role in the hello, the denied screen appears. The ID needs 64 bits and lies above
    // 2^53, so a detour through a 32-bit integer or a double would change its digits and fail the
    // text check below.
    h.events.send(event::Server{HelloEvent{"Tess", 123456789012345678u, std::nullopt, std::nullopt}});
    h.events.send(event::Connection{"Connected"});
    ui.frame(draw);
    EXPECT_EQ(shown("Unauthenticated").font, ui.fonts.heading);
    shown("No playtest role.");
    shown("Logged in as Tess (Discord ID 123456789012345678)");
    shown("Your Discord roles are checked again every few minutes; a granted role lets you in at once.");
    EXPECT_EQ(shown("Connected").window, "status_bar");
    expect_tidy_layout();

    // The second press proves that the button stays usable after the first. Both requests are
    // flags, not counts, so pressing again leaves them simply set.
    for (int press = 0; press < 2; ++press) ASSERT_TRUE(ui.click("Check again now", draw));
    EXPECT_TRUE(h.app->handles.refresh_requested->load());
    EXPECT_TRUE(h.app->handles.reconnect_now->load());
    EXPECT_EQ(h.app->status_text, "Asked the server to re-check your roles…");
    // The granted role arrives: the main view replaces the screen.
    h.events.send(event::Server{AccessEvent{"Guest", std::nullopt}});
    ui.frame(draw);
    EXPECT_EQ(h.app->screen, Screen{screen::Ready{}});
    EXPECT_EQ(ui.find("Check again now"), nullptr);
}

TEST_F(Screens, UpdateSendsOneSelfUpdateAndShowsItsFailure) {
    h.events.send(event::UpdateRequired{"20270101-000000-abc1234"});
    ui.frame(draw);
    EXPECT_EQ(shown("Update required").font, ui.fonts.heading);
    shown(std::string("This client is version ") + CLIENT_VERSION + "; the server runs 20270101-000000-abc1234.");
    shown("The update is downloaded from the server, and the client restarts by itself afterwards.");
    shown("Or download it yourself:");
    const std::string download = "http://127.0.0.1:8080" + std::string(api::kClientDownload);
    EXPECT_EQ(shown(download).kind, WidgetKind::Hyperlink);
    expect_tidy_layout();

    ASSERT_TRUE(ui.click("Download update and restart", draw));
    // Exactly one command may result from the press; its type is checked through the variant,
    // which is why the size is asserted before element 0 is read.
    const std::vector<BackendCommand> sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<command::SelfUpdate>(sent[0]));
    h.events.send(event::Status{"Downloading update…"});
    ui.frame(draw);
    EXPECT_EQ(ui.find("Download update and restart"), nullptr);
    // Only a lower bound is checked, so the progress text may stand on the screen and in the
    // bottom bar at once.
    EXPECT_GE(ui.find_containing("Downloading update…").size(), 1u);

    // A failure must end the "in progress" state: the error appears in red and the button returns,
    // so that the user can try again.
    h.events.send(event::UpdateFailed{"downloading update: hash mismatch"});
    ui.frame(draw);
    EXPECT_EQ(shown("downloading update: hash mismatch").colour, kErrorRed);
    shown("Download update and restart");
    ASSERT_TRUE(ui.click(download, draw));
    // One entry in the list also proves that neither the update button nor its failure opened a
    // browser.
    EXPECT_EQ(h.opened_urls, std::vector<std::string>{download});
}

TEST_F(Screens, TheFileMenuLogsOutOnEveryScreenButLogIn) {
    // The first pass is on the log-in screen, where there is no session to end, so the menu offers
    // Exit but not Log out.
    ui.frame(draw);
    ASSERT_TRUE(ui.click("File", draw));
    ui.frame(draw);
    EXPECT_EQ(ui.find("Log out", WidgetKind::MenuItem), nullptr);
    shown("Exit");
    ui.click_at(ImVec2(480, 400), draw);  // closes the menu

    h.events.send(event::Server{HelloEvent{"Tess", 1, "Developer", std::nullopt}});
    ui.move_mouse_away();
    ui.frame(draw);
    ui.frame(draw);
    ASSERT_TRUE(ui.click("File", draw, WidgetKind::Menu)) << ui.dump();
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Log out", draw, WidgetKind::MenuItem)) << ui.dump();
    EXPECT_EQ(h.app->screen, Screen{screen::NeedLogin{}});
    // Logging out must also forget who was logged in, not just switch the screen.
    EXPECT_TRUE(h.app->hello_username.empty());

    ui.frame(draw);
    ASSERT_TRUE(ui.click("File", draw, WidgetKind::Menu));
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Exit", draw, WidgetKind::MenuItem));
    // Exit only raises a flag on the app, which lets the test go on and check it.
    EXPECT_TRUE(h.app->exit_requested);
}

TEST_F(Screens, TheBarsShowUserSyncStateBusyAndConnection) {
    h.events.send(event::Server{HelloEvent{"Tess", 5, "Developer", std::nullopt}});
    h.events.send(event::Connection{"Connected"});
    h.events.send(event::Status{"Sync finished"});
    ui.frame(draw);
    const WidgetRecord& user = shown("Tess · Developer");
    EXPECT_EQ(user.window, "nav_bar");
    EXPECT_EQ(user.font, ui.fonts.strong);
    EXPECT_GT(user.min.x, ImGui::GetIO().DisplaySize.x / 2) << "at the right end";
    const WidgetRecord& synced = shown("Synced: —");
    EXPECT_EQ(synced.window, "status_bar");
    // The order within the bar is checked by x positions: the synced build, then the status line,
    // then the connection line.
    EXPECT_LT(synced.min.x, shown("Sync finished").min.x);
    EXPECT_LT(shown("Sync finished").max.x, shown("Connected").min.x);
    EXPECT_EQ(shown("Connected").colour, to_rgb(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]));
    // No spinner while idle; this also means that the one found after `Busy` can only come from
    // that event.
    EXPECT_EQ(ui.find("", WidgetKind::Spinner), nullptr);

    h.events.send(event::Busy{true});
    h.events.send(event::Synced{"Alpha"});
    ui.frame(draw);
    const WidgetRecord* spin = ui.find("", WidgetKind::Spinner);
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->window, "status_bar");
    shown("Synced: Alpha");

    // A status line wider than the bar is cut, leaving the connection line in view.
    h.events.send(event::Status{std::string(400, 'x')});
    ui.frame(draw);
    // The search is for a short piece of the text, since the line drawn is no longer the full 400
    // characters. One match shows that the hover text is not there yet.
    const auto cut = ui.find_containing("xxxx");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_LT(cut[0]->max.x, shown("Connected").min.x);

    // Its whole text is the cut line's hover text; a line that fits has none.
    const std::string whole(400, 'x');
    // The click serves to leave the pointer at the middle of the cut line; from 100 to 300 that
    // would be 200. The hover text is looked up after one more frame.
    ui.click_at(ImVec2((cut[0]->min.x + cut[0]->max.x) / 2, (cut[0]->min.y + cut[0]->max.y) / 2), draw);
    ui.frame(draw);
    const WidgetRecord* tip = ui.find(whole);
    ASSERT_NE(tip, nullptr) << ui.dump();
    EXPECT_NE(tip->window, "status_bar");
    h.events.send(event::Status{"Sync finished"});
    ui.frame(draw);
    ui.frame(draw);
    // One match is the status line itself; a hover text repeating it would make two.
    EXPECT_EQ(ui.find_containing("Sync finished").size(), 1u) << ui.dump();
}

}  // namespace
}  // namespace brenmoor
