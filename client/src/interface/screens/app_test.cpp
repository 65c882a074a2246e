/*
 * Checks how the App's state changes when events are applied to it, without drawing a frame or
 * starting a game. The tests follow one pattern: an AppHarness builds an App from given settings,
 * events go in through apply_event or apply_server_event, and the App's fields are compared
 * afterwards. Where settings matter, both the copy in memory and the client.ini in the harness's
 * folder are read, since the two can differ. Commands and opened addresses are recorded by the
 * harness and checked there. Order matters within a test, as later steps build on the state left
 * by earlier ones.
 */
#include "screens/app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "screens/admin/admin_events.hpp"
#include "screens/fonts.hpp"
#include "testing/app_test_support.hpp"

namespace brenmoor {
namespace {

using testing_support::AppHarness;

// By default an accepted user, whose hello leads to the main view. Passing an empty role makes it
// a denial, with the reason in the third argument.
ServerEvent hello(std::string name, std::optional<std::string> role = "Developer",
                  std::optional<std::string> denied = std::nullopt, std::uint64_t id = 42) {
    return HelloEvent{std::move(name), id, std::move(role), std::move(denied)};
}

TEST(AppHello, TheUsernameRuleFillsOnlyAnEmptyNameAndSavesIt) {
    struct Case {
        const char* configured;
        const char* edit_before;
        const char* discord_name;
        const char* expected;
    };
    // The rule keeps ASCII letters, digits and underscores and cuts after 16 characters. "Ünïcode
    // Ñame!" loses Ü, ï, the space, Ñ and the exclamation mark, which leaves "ncodeame";
    // "abcdefghij_klmnopqrs" ends after the o. If nothing is left, as with an empty name, the
    // result is "New001".
    const Case cases[] = {
        {"", "", "Ünïcode Ñame!", "ncodeame"},
        {"", "", "¡¿ — !", "New001"},
        {"", "", "", "New001"},
        {"", "", "abcdefghij_klmnopqrs", "abcdefghij_klmno"},
        {"", "", "a b-c.d_e9", "abcd_e9"},
        // A configured name is never replaced, and the field being edited is left alone.
        {"Keeper", "Kee", "SomeoneElse", "Keeper"},
    };
    for (const Case& c : cases) {
        ClientSettings settings;
        settings.username = c.configured;
        AppHarness h(settings);
        // Stands for a name half typed into the options field. "Kee" differs from the configured
        // "Keeper", so overwriting the field with either name would be noticed.
        h.app->options.user_name = c.edit_before;
        apply_server_event(*h.app, hello(c.discord_name));
        EXPECT_EQ(h.settings().username, c.expected) << c.discord_name;
        // The field takes the chosen name only when the rule applied; otherwise it still holds
        // what was typed.
        EXPECT_EQ(h.app->options.user_name, std::string(c.configured).empty() ? c.expected : c.edit_before)
            << c.discord_name;
        const bool was_empty = std::string(c.configured).empty();
        const Result<ClientSettings> on_disk = load_settings(h.dir / "client.ini");
        ASSERT_TRUE(on_disk.ok());
        // Only a name the rule chose is written to client.ini.
        EXPECT_EQ(on_disk->username, was_empty ? c.expected : "") << c.discord_name;
        EXPECT_EQ(h.app->hello_discord_id, 42u);
    }
}

TEST(AppHello, KeepsTheDiscordNameForDisplayAndAppliesItsAccess) {
    AppHarness h;
    apply_server_event(*h.app, hello("Ünïcode Ñame!", std::nullopt, "Banned until Friday."));
    // The display name keeps its accents, unlike the user name derived from it, which is reduced
    // to ASCII.
    EXPECT_EQ(h.app->hello_username, "Ünïcode Ñame!");
    EXPECT_EQ(h.app->screen, Screen{screen::Denied{"Banned until Friday."}});
    EXPECT_FALSE(h.app->role.has_value());
}

TEST(AppAccess, RoleDecidesScreenAndAdministration) {
    struct Case {
        std::optional<std::string> role;
        std::optional<std::string> denied;
        Screen screen;
        bool is_admin;
    };
    // A missing role gets the standard reason unless the server sends one. The last two rows show
    // that the role name is compared with its case: "administrator" gets the main view but no
    // administration.
    const Case cases[] = {
        {std::nullopt, std::nullopt, screen::Denied{"No playtest role."}, false},
        {std::nullopt, "You are banned.", screen::Denied{"You are banned."}, false},
        {"Guest", "ignored when a role is given", screen::Ready{}, false},
        {"Administrator", std::nullopt, screen::Ready{}, true},
        {"administrator", std::nullopt, screen::Ready{}, false},
    };
    for (const Case& c : cases) {
        AppHarness h;
        // Starts from a screen that no row expects, so a row can pass only if the event really set
        // the screen.
        h.app->screen = screen::UpdateRequired{};
        apply_server_event(*h.app, AccessEvent{c.role, c.denied});
        EXPECT_EQ(h.app->screen, c.screen) << c.role.value_or("none");
        EXPECT_EQ(h.app->is_admin, c.is_admin) << c.role.value_or("none");
        EXPECT_EQ(h.app->role, c.role);
    }
}

TEST(AppAccess, ADowngradeFromAdministratorClosesTheEditor) {
    AppHarness h;
    apply_server_event(*h.app, AccessEvent{"Administrator", std::nullopt});
    h.app->main_view.tab = MainTab::Admin;
    open_playtest_editor(h.app->admin_area, nullptr);
    // The new role still opens the main view, so only the loss of administration can have closed
    // the editor.
    apply_server_event(*h.app, AccessEvent{"Developer", std::nullopt});
    EXPECT_FALSE(h.app->is_admin);
    EXPECT_FALSE(h.app->admin_area.editor);
    EXPECT_EQ(h.app->screen, Screen{screen::Ready{}});

    // Losing every role closes it as well.
    apply_server_event(*h.app, AccessEvent{"Administrator", std::nullopt});
    open_playtest_editor(h.app->admin_area, nullptr);
    // This takes the other path through apply_access, which returns early on a missing role and
    // has to close the dialogs itself.
    apply_server_event(*h.app, AccessEvent{std::nullopt, std::nullopt});
    EXPECT_FALSE(h.app->admin_area.editor);
}

TEST(AppFiles, AFileListKeepsTheStatesOfTheFilesItListsAndDropsTheRest) {
    AppHarness h;
    apply_event(*h.app, event::FileState{"alpha", "game.exe", 10, FileSyncState::Downloading});
    apply_event(*h.app, event::FileState{"alpha", "old.pak", 20, FileSyncState::Present});
    apply_event(*h.app, event::FileState{"alpha", "game.exe", 12, FileSyncState::Present});
    // Three events but two rows: the second one for game.exe updates its row in place, from size
    // 10 to 12 and from Downloading to Present.
    ASSERT_EQ(h.app->files.lists["alpha"].size(), 2u);
    EXPECT_EQ(h.app->files.lists["alpha"][0], (FileRow{"game.exe", 12, FileSyncState::Present}));

    // The new list decides order and sizes, while known states carry over. game.exe moves to
    // second place and takes size 99 but stays Present, new.pak starts as NotPresent, and old.pak
    // is dropped.
    apply_event(*h.app, event::Files{"alpha", {{"data/new.pak", "", 5}, {"game.exe", "", 99}}});
    EXPECT_EQ(h.app->files.lists["alpha"],
              (std::vector<FileRow>{{"data/new.pak", 5, FileSyncState::NotPresent}, {"game.exe", 99, FileSyncState::Present}}));
    // The index follows the new list: a later change lands on the right row.
    apply_event(*h.app, event::FileState{"alpha", "data/new.pak", 5, FileSyncState::Downloading});
    EXPECT_EQ(h.app->files.lists["alpha"][0].state, FileSyncState::Downloading);
    // old.pak was dropped with the list, so its state event adds a row again and the count goes
    // from 2 to 3.
    apply_event(*h.app, event::FileState{"alpha", "old.pak", 20, FileSyncState::Present});
    EXPECT_EQ(h.app->files.lists["alpha"].size(), 3u);

    // Other slugs are separate; an unknown one simply gets its list.
    apply_event(*h.app, event::FileState{"beta", "game.exe", 1, FileSyncState::Present});
    EXPECT_EQ(h.app->files.lists["beta"].size(), 1u);
    EXPECT_EQ(h.app->files.lists["alpha"].size(), 3u);
    // An empty list is a valid list and removes all rows; it does not mean that nothing is known.
    apply_event(*h.app, event::Files{"alpha", {}});
    EXPECT_TRUE(h.app->files.lists["alpha"].empty());
}

TEST(AppUpdate, ASecondUpdateRequiredKeepsTheScreenAsItIs) {
    AppHarness h;
    // A login attempt is pending, so that the event can be seen to end it.
    h.app->login.waiting = true;
    h.app->login.url = "https://discord.example/authorize";
    apply_event(*h.app, event::UpdateRequired{"2.0"});
    EXPECT_EQ(h.app->screen, Screen{screen::UpdateRequired{}});
    EXPECT_EQ(h.app->update.server_version, "2.0");
    EXPECT_FALSE(h.app->login.waiting);
    EXPECT_FALSE(h.app->login.url.has_value());

    // Pretends that the user has started the update, the state a failure has to end.
    h.app->update.in_progress = true;
    apply_event(*h.app, event::UpdateFailed{"downloading update: 500 Internal Server Error: boom"});
    EXPECT_FALSE(h.app->update.in_progress);
    // Started again after the failure. The second UpdateRequired must now leave the running
    // update, the old error and version 2.0 alone, and end only the login attempt.
    h.app->update.in_progress = true;
    h.app->login.waiting = true;
    apply_event(*h.app, event::UpdateRequired{"3.0"});
    EXPECT_TRUE(h.app->update.in_progress);
    EXPECT_EQ(h.app->update.error, "downloading update: 500 Internal Server Error: boom");
    EXPECT_EQ(h.app->update.server_version, "2.0");
    EXPECT_FALSE(h.app->login.waiting) << "the login attempt is forgotten even when the event is dropped";

    // A hello leaves the update screen when the server accepts the client again.
    apply_server_event(*h.app, hello("x"));
    EXPECT_EQ(h.app->screen, Screen{screen::Ready{}});
}

TEST(AppEvents, SessionEventsMoveBetweenScreens) {
    AppHarness h;
    h.app->login.waiting = true;
    h.app->login.url = "https://a";
    apply_event(*h.app, event::LoginFailed{"Login failed."});
    EXPECT_EQ(h.app->screen, Screen{screen::NeedLogin{}});
    EXPECT_EQ(h.app->login.error, "Login failed.");
    EXPECT_FALSE(h.app->login.waiting);
    EXPECT_FALSE(h.app->login.url);

    apply_event(*h.app, event::LoginStarted{"https://discord.example/a"});
    // Each event opens the browser, but only the latest address is kept, so the App ends up with
    // the second one while the harness has recorded both.
    apply_event(*h.app, event::LoginStarted{"https://discord.example/b"});
    EXPECT_EQ(h.app->login.url, "https://discord.example/b");
    EXPECT_EQ(h.opened_urls, (std::vector<std::string>{"https://discord.example/a", "https://discord.example/b"}));

    // Set to another text first, so that the change to "Connecting…" can be put down to the login.
    h.app->connection_text = "Connected";
    apply_event(*h.app, event::LoggedIn{});
    EXPECT_EQ(h.app->screen, Screen{screen::Connecting{}});
    EXPECT_EQ(h.app->connection_text, "Connecting…");
    EXPECT_TRUE(h.app->login.error.empty());
    EXPECT_FALSE(h.app->login.url);

    // From here on the App is filled with state of both kinds, the session's (name, role, list,
    // tab) and the client's own (console, status, synced playtest), so that the log-out below
    // shows which of it goes.
    apply_server_event(*h.app, hello("Tess", "Administrator"));
    apply_event(*h.app, event::Server{PlaytestsEvent{{PlaytestSummary{"alpha", "Alpha", {}, {}, 1}}}});
    apply_event(*h.app, event::ConsoleLine{"kept\n"});
    apply_event(*h.app, event::Status{"Synced Alpha"});
    apply_event(*h.app, event::Synced{"Alpha"});
    h.app->main_view.tab = MainTab::Admin;
    apply_event(*h.app, event::LoggedOut{"Please log in again (banned)."});
    EXPECT_EQ(h.app->screen, Screen{screen::NeedLogin{}});
    EXPECT_EQ(h.app->login.error, "Please log in again (banned).");
    EXPECT_TRUE(h.app->playtests.empty());
    EXPECT_TRUE(h.app->hello_username.empty());
    EXPECT_FALSE(h.app->is_admin);
    // The administration tab would otherwise stay chosen for the next user, who may not be an
    // administrator.
    EXPECT_EQ(h.app->main_view.tab, MainTab::Playtest);
    // What is not the session's stays.
    EXPECT_EQ(console_line_count(h.app->console.lines), 1u);
    EXPECT_EQ(h.app->status_text, "Synced Alpha");
    EXPECT_EQ(h.app->synced_text, "Alpha");
}

TEST(AppEvents, StatusLinesReplaceEachOtherAndServerTextIsConvertedOnArrival) {
    AppHarness h;
    apply_event(*h.app, event::Status{"Checking files…"});
    // Errors, notices and status lines share one field, so the last one to arrive is shown,
    // whatever its kind.
    apply_event(*h.app, event::Error{"sync failed"});
    EXPECT_EQ(h.app->status_text, "sync failed");
    apply_event(*h.app, event::Notice{"Saved 🔄"});
    // Compared with ui_text's own result, so the test does not depend on which replacement it
    // picks. The next check makes sure that there was something to replace.
    EXPECT_EQ(h.app->status_text, ui_text("Saved 🔄"));
    EXPECT_NE(h.app->status_text, "Saved 🔄") << "the symbol beyond U+FFFF is mapped once, here";
    apply_event(*h.app, event::Server{PlaytestsEvent{{PlaytestSummary{"a", "Game 💾", {}, {}, 1}}}});
    EXPECT_EQ(h.app->playtests.at(0).name, ui_text("Game 💾"));
    // The slug identifies the playtest towards the server, so only the name is converted.
    EXPECT_EQ(h.app->playtests.at(0).slug, "a");
    apply_event(*h.app, event::Busy{true});
    EXPECT_TRUE(h.app->busy);
}

TEST(AppLogOut, EmptiesTheSavedTokenAndSilencesLoginAttempts) {
    ClientSettings settings;
    settings.session_token = "secret-token";
    AppHarness h(settings);
    // A saved token is enough to start on the connecting screen instead of the login screen.
    EXPECT_EQ(h.app->screen, Screen{screen::Connecting{}});
    apply_server_event(*h.app, hello("Tess", "Developer"));
    const std::uint64_t generation = h.app->handles.login_generation->load();
    log_out(*h.app);
    EXPECT_EQ(h.app->screen, Screen{screen::NeedLogin{}});
    // A login attempt carries the generation it began with. Raising the number by one makes the
    // attempts still under way out of date, so a late result cannot log the user in again.
    EXPECT_EQ(h.app->handles.login_generation->load(), generation + 1);
    EXPECT_TRUE(h.settings().session_token.empty());
    const Result<ClientSettings> on_disk = load_settings(h.dir / "client.ini");
    ASSERT_TRUE(on_disk.ok());
    EXPECT_TRUE(on_disk->session_token.empty());
    // Logging out empties the token and nothing else: the name adopted from the hello above is
    // still in the file.
    EXPECT_EQ(on_disk->username, "Tess");
    EXPECT_FALSE(h.app->role);
    EXPECT_TRUE(h.sent().empty()) << "the server is not told";
}

TEST(AppLogOut, AnUnwritableSettingsFileStillLogsOut) {
    ClientSettings settings;
    settings.session_token = "secret-token";
    AppHarness h(settings);
    {
        // The settings are shared between threads and guarded by this mutex. The block releases it
        // before log_out, which has to change the same settings.
        std::lock_guard lock(h.app->handles.settings->mutex);
        // The folder does not exist, so saving must fail. The token still has to be gone from
        // memory, and the login screen has to appear.
        h.app->handles.settings->value.path = h.dir / "missing-folder" / "client.ini";
    }
    log_out(*h.app);
    EXPECT_EQ(h.app->screen, Screen{screen::NeedLogin{}});
    EXPECT_TRUE(h.settings().session_token.empty());
}

TEST(AppLabels, ServerLabelSaysWhetherTheConnectionIsEncrypted) {
    // The scheme is recognised in any case and behind leading blanks, but the label repeats the
    // text exactly as configured. It has to be complete: one slash after the colon instead of two
    // counts as unencrypted, and so does an empty text.
    const std::pair<const char*, const char*> cases[] = {
        {"https://playtest.example", "Server: https://playtest.example (encrypted)"},
        {"HTTPS://Playtest.example", "Server: HTTPS://Playtest.example (encrypted)"},
        {"  \thttps://x", "Server:   \thttps://x (encrypted)"},
        {"http://127.0.0.1:8080", "Server: http://127.0.0.1:8080 (unencrypted)"},
        {"https:/x", "Server: https:/x (unencrypted)"},
        {"", "Server:  (unencrypted)"},
    };
    for (const auto& [url, label] : cases) EXPECT_EQ(server_label_for(url), label);

    ClientSettings settings;
    settings.server_url = "http://127.0.0.1:9";
    // The same label, this time with the address taken from the App's settings.
    AppHarness h(settings);
    EXPECT_EQ(server_label(*h.app), "Server: http://127.0.0.1:9 (unencrypted)");
}

TEST(AppLabels, UserLabelNamesTheSuperAdminTheRoleOrNone) {
    AppHarness h;
    h.app->hello_username = "Tess";
    h.app->hello_discord_id = 7;
    // No role has been set yet, and the label says so instead of leaving the place empty.
    EXPECT_EQ(user_label(*h.app), "Tess · Unauthenticated");
    h.app->role = "Developer";
    EXPECT_EQ(user_label(*h.app), "Tess · Developer");
    // 8 is not this user's 7, so the role is still shown.
    h.app->admin_area.data.discord_info.super_admin_id = 8;
    EXPECT_EQ(user_label(*h.app), "Tess · Developer");
    // Now the IDs match, and the title takes the place of the role, which is still set.
    h.app->admin_area.data.discord_info.super_admin_id = 7;
    EXPECT_EQ(user_label(*h.app), "Tess · Super Admin");
    // 0 stands for "none" on both sides. A plain comparison would find them equal and give the
    // title to a user without an ID.
    h.app->hello_discord_id = 0;
    h.app->admin_area.data.discord_info.super_admin_id = 0;
    EXPECT_EQ(user_label(*h.app), "Tess · Developer") << "no configured super admin matches nobody";
}

TEST(AppStart, ScreenAndOptionCopiesComeFromTheSettings) {
    ClientSettings settings;
    settings.username = "Pat";
    // The values here are chosen by the test and not left at their defaults, so that each copied
    // option can be told apart.
    settings.maximize = false;
    settings.borderless = true;
    settings.width = 1280;
    settings.height = 720;
    settings.synced_playtest = "Alpha";
    AppHarness h(settings);
    // No token is saved in these settings, so the App starts on the login screen.
    EXPECT_EQ(h.app->screen, Screen{screen::NeedLogin{}});
    EXPECT_EQ(h.app->options.user_name, "Pat");
    EXPECT_FALSE(h.app->options.maximize);
    EXPECT_TRUE(h.app->options.borderless);
    EXPECT_EQ(h.app->options.width, 1280);
    EXPECT_EQ(h.app->options.height, 720);
    // The synced playtest comes from the settings of the last run, so it is shown before any event
    // has arrived.
    EXPECT_EQ(h.app->synced_text, "Alpha");
    EXPECT_EQ(synced_or_running_text(*h.app), "Synced: Alpha");
    h.app->synced_text.clear();
    EXPECT_EQ(synced_or_running_text(*h.app), "Synced: —");
}

}  // namespace
}  // namespace brenmoor
