// The interface's one record, App, owned by the main thread: the session, what the server sent
// every player, the player's choices, the running game and one state per screen (the
// administration area holds its own data). Every frame `update` applies the queued events,
// watches the game, draws the top bar, the bottom bar and the current screen, and then sends
// the commands the screens queued. Events are applied in app_events.cpp, the bars drawn in
// app_bars.cpp.
//
// Texts that come from the server or the game are converted for display (ui_text) once, when
// their event is applied; the drawing code shows them as they are stored. Each screen keeps
// its own state in a struct declared beside it; App holds one of each.
#pragma once

#include <cstdint>
#include <filesystem>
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
#include "screens/admin/admin_area_state.hpp"
#include "screens/console_view_state.hpp"
#include "screens/files_view_state.hpp"
#include "screens/login_screens_state.hpp"
#include "screens/main_view_state.hpp"
#include "screens/new_build_rules.hpp"
#include "screens/player_effects.hpp"
#include "screens/player_options_state.hpp"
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
// Shows a folder in the file manager; a failure is not reported.
using FolderShower = std::function<void(const std::filesystem::path& folder)>;

struct App {
    // The channel ends, the login threads' event sender, the HTTP context, the shared settings
    // and the three shared flags, as start-up received them from the backend.
    BackendHandles handles;
    LoginStarter start_login;
    BrowserOpener open_browser;
    FolderShower show_folder;  // the system's file manager unless a test sets another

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
    // What the last sync recorded, and which of its new builds were announced or synced.
    SyncedBuild synced_build;
    NewBuildState new_builds;
    // The installed playtests, names converted for display, as the worker last sent them.
    std::vector<LibraryEntry> installed;
    // Where new playtests go, as the worker last checked it (converted for display).
    event::PlaytestFolder playtest_folder;
    // An older client's folder waits for the list to say whose it is (its name, converted).
    std::optional<std::string> old_folder_name;
    // Set when a new build is announced; the window asks the system for attention and clears it.
    bool attention_requested = false;
    // The game started by the last Start, until it ends or is stopped; name and program
    // converted for display.
    std::optional<RunningGame> running;

    // ---- What the server sent every player ----
    // Playtests the player may see, in server order; names converted for display.
    std::vector<PlaytestSummary> playtests;

    // ---- Each screen's own state ----
    LoginScreenState login;
    UpdateScreenState update;
    PlayerOptionsState options;
    MainViewState main_view;
    ConsoleState console;
    FilesState files;
    // The administration area, with the server data only administrators receive.
    AdminAreaState admin_area;

    // Commands the screens asked for while drawing; sent once the frame is drawn.
    std::vector<BackendCommand> queued_commands;
    // What the player's screens asked of the backend while drawing; carried out after the frame.
    std::vector<PlayerEffect> player_effects;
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

// Queues a command for the end of the frame. Screens call this while drawing.
void queue_command(App& app, BackendCommand command);
// Queues an effect on the backend for the end of the frame. Screens call this while drawing.
template <class Effect>
void queue_effect(App& app, Effect effect) {
    app.player_effects.emplace_back(std::in_place_type<Effect>, std::move(effect));
}
// Carries out the queued effects in the order they were queued.
void apply_player_effects(App& app);
// Sends the queued commands in the order they were queued. The send result is discarded: a
// command to a worker that is gone is lost without notice.
void send_queued_commands(App& app);

void apply_event(App& app, BackendEvent event);
void apply_server_event(App& app, ServerEvent event);
void apply_access(App& app, const std::optional<std::string>& role, const std::optional<std::string>& denied);

// Clears what belongs to the logged-in user; the console, the running game, the file lists,
// status_text and synced_text stay.
void reset_session(App& app);
// Ends the session locally: token emptied and saved, login attempts silenced, back to log-in.
void log_out(App& app);
// A login attempt ends (it succeeded, failed or was overtaken): no longer waiting, no address.
void end_login_attempt(App& app);

// Ends the running game's watch for `reason` (end_running_game) and shows its end's texts in
// the status line and the console.
void end_game(App& app, GameEndReason reason);
// Called every frame while a game runs: when its last process has ended, forgets it and writes
// the exit texts.
void check_game_exit(App& app);
// Stops the running game when its playtest is no longer listed or has another timestamp; true
// when it did.
bool stop_if_changed(App& app);
// The builds on disk: every installed playtest's and client.ini's last one (synced_builds).
SyncedBuilds builds_on_disk(const App& app);
// Announces each new build of an installed playtest once: status line and attention.
void announce_new_builds(App& app);
// With "Sync new builds automatically" on, queues a Sync of a new build once nothing runs.
void sync_new_build_if_idle(App& app);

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

// Draw the two bars and the current screen between them; each is a window of its own
// ("nav_bar", "status_bar", "central").
void draw_nav_bar(App& app, const Fonts& fonts);
void draw_status_bar(App& app);
void draw_central(App& app, const Fonts& fonts);

}  // namespace brenmoor
