// The interface's one record, App, owned by the main thread: what the background threads
// reported, the player's choices and the running game. Every frame `update` applies the queued
// events, watches the game, and draws the top bar, the bottom bar and the current screen.
//
// Texts that come from the server or the game are converted for display (ui_text) once, when
// their event is applied; the drawing code shows them as they are stored. Each screen keeps
// its own state in a struct declared beside it; App holds one of each.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <string>
#include <variant>
#include <vector>

#include "lib/records.hpp"
#include "messages/messages.hpp"
#include "process/running_game.hpp"
#include "screens/admin_area.hpp"
#include "screens/console_view.hpp"
#include "screens/discord_page.hpp"
#include "screens/files_view.hpp"
#include "screens/login_screens.hpp"
#include "screens/main_view.hpp"
#include "screens/player_options.hpp"
#include "screens/users_page.hpp"
#include "screens/playtest_editor_rules.hpp"
#include "worker/handles.hpp"

namespace brenmoor {

struct Fonts;

namespace screen {
struct NeedLogin {
    bool operator==(const NeedLogin&) const = default;
};
struct Connecting {
    bool operator==(const Connecting&) const = default;
};
struct Denied {
    std::string reason;  // converted for display
    bool operator==(const Denied&) const = default;
};
struct UpdateRequired {
    bool operator==(const UpdateRequired&) const = default;
};
struct Ready {
    bool operator==(const Ready&) const = default;
};
}  // namespace screen

// Which central screen is drawn; exactly one is current.
using Screen = std::variant<screen::NeedLogin, screen::Connecting, screen::Denied, screen::UpdateRequired,
                            screen::Ready>;

inline constexpr const char* kNoRoleReason = "No playtest role.";

// Begins a login attempt on its own thread (the backend's start_login); set by start-up.
using LoginStarter = std::function<void(const BackendHandles&)>;
// Opens an address in the system browser; a failure is not reported.
using BrowserOpener = std::function<void(const std::string& url)>;

struct App {
    // The channel ends, the login threads' event sender, the HTTP context, the shared settings
    // and the three shared flags, as start-up received them from the backend.
    BackendHandles handles;
    LoginStarter start_login;
    BrowserOpener open_browser;

    // ---- The session ----
    Screen screen = screen::NeedLogin{};
    std::string status_text;
    std::string speed_text;  // beside a download's progress line: its rate and time left
    std::string connection_text = "Connecting…";
    bool busy = false;  // a Sync, Start or SelfUpdate is running
    bool sync_stoppable = false;  // a Sync or Start is syncing: the status bar offers Stop
    bool stop_asked = false;      // Stop was clicked for the running sync
    // The user, from the last hello and access events.
    std::string hello_username;  // converted for display
    std::uint64_t hello_discord_id = 0;
    std::optional<std::string> role;
    bool is_admin = false;
    std::string synced_text;
    // The game started by the last Start, until it ends or is stopped; name and program
    // converted for display.
    std::optional<RunningGame> running;

    // ---- What the server sent ----
    // Playtests the player may see, in server order; names converted for display.
    std::vector<PlaytestSummary> playtests;
    std::map<std::string, PlaytestProgress> progress;
    std::vector<PlaytestDetail> admin_playtests;
    std::vector<UserSummary> users;         // names converted for display
    std::uint64_t users_generation = 0;     // counts the lists, for the users page's cached order
    DiscordInfo discord_info;
    std::vector<ReleaseInfo> releases;
    std::vector<std::string> release_labels;                         // "{name} ({tag})", for display
    std::map<std::uint64_t, std::vector<AssetInfo>> assets;          // by release id
    std::map<std::uint64_t, std::vector<std::string>> asset_labels;  // "{name} ({size})", for display
    std::map<std::uint64_t, std::vector<DiscordRef>> guild_roles;    // by Discord server id
    std::map<std::uint64_t, std::vector<DiscordRef>> guild_channels; // by Discord server id

    // ---- Each screen's own state ----
    LoginScreenState login;
    UpdateScreenState update;
    PlayerOptionsState options;
    MainViewState main_view;
    // The open playtest editor, at most one; it replaces the administration pages.
    std::optional<PlaytestEditor> playtest_editor;
    std::uint64_t editors_opened = 0;  // numbers the editors: each save names its editor
    AdminPlaytestsState admin;
    UsersPageState users_page;
    DiscordPageState discord_page;
    ConsoleState console;
    FilesState files;

    // Set while drawing; acted on after the top bar (log out) and by the window (exit).
    bool log_out_requested = false;
    bool exit_requested = false;
};

// The application state for the handles start-up received: the screen from the stored token,
// the option copies and synced_text from the settings. `start_login` and `open_browser` are
// how the log-in screen reaches the backend and the browser.
std::unique_ptr<App> make_app(BackendHandles handles, LoginStarter start_login, BrowserOpener open_browser);

// One frame: apply the queued events, watch the game, draw the bars and the current screen.
void update(App& app, const Fonts& fonts);

// The send result is discarded: a command to a worker that is gone is lost without notice.
void send_command(App& app, BackendCommand command);

void apply_event(App& app, BackendEvent event);
void apply_server_event(App& app, ServerEvent event);
void apply_access(App& app, const std::optional<std::string>& role, const std::optional<std::string>& denied);

// Clears what belongs to the logged-in user; the console, the running game, the file lists,
// status_text and synced_text stay.
void reset_session(App& app);
// Ends the session locally: token emptied and saved, login attempts silenced, back to log-in.
void log_out(App& app);
void close_admin_editor(App& app);
// The editor, a user action waiting for its hold and an open announcement dialog all go: at the
// end of a session or of the Administrator role, so that the next administrator never meets them.
void close_admin_dialogs(App& app);
// Opens a new editor (or one on `detail`), replacing an open one without asking.
void open_playtest_editor(App& app, const PlaytestDetail* detail);

// Ends the running game's watch for `reason` (end_running_game) and shows its end's texts in
// the status line and the console.
void end_game(App& app, GameEndReason reason);
// Called every frame while a game runs: when its last process has ended, forgets it and writes
// the exit texts.
void check_game_exit(App& app);
// Stops the running game when its playtest is no longer listed or has another timestamp.
void stop_if_changed(App& app);

// "Server: {url} (encrypted)" for an https URL (any letter case, leading white space ignored),
// else "(unencrypted)". The URL is the effective one, read under the settings lock.
std::string server_label(App& app);
std::string server_label_for(const std::string& effective_url);
// The effective server URL, read under the settings lock.
std::string current_server_url(App& app);

// "{username} · {role}" for the top bar's right end: "Super Admin" when the Discord settings
// name this user as super admin, else the role, else "Unauthenticated".
std::string user_label(const App& app);

// The bottom bar's left text: "Synced: {synced}" ("—" when none) or "Running: {name}".
std::string synced_or_running_text(const App& app);

// Draw the two bars; each is a window of its own ("nav_bar", "status_bar").
void draw_nav_bar(App& app, const Fonts& fonts);
void draw_status_bar(App& app);

}  // namespace brenmoor
