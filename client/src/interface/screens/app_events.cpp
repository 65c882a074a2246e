// Applies the background threads' events to the App: texts are converted for display here,
// once; the administrators' events go to the administration area (admin/admin_events.hpp).
#include <utility>

#include "lib/enums.hpp"
#include "lib/files.hpp"
#include "lib/overloaded.hpp"
#include "screens/admin/admin_events.hpp"
#include "screens/app.hpp"
#include "screens/fonts.hpp"
#include "settings/settings.hpp"
#include "settings/user_name.hpp"
#include "worker/jobs.hpp"

namespace brenmoor {
namespace {

// The first hello names the player after their Discord name. The in-memory name stands even
// when client.ini cannot be written.
void apply_username_rule(App& app, const std::string& discord_name) {
    // Carries the new name out of the lambda. It stays empty when the settings already hold a
    // name, and then the name in the options is left alone.
    std::optional<std::string> adopted;
    (void)change_settings(app.handles.settings, [&](ClientSettings& settings) {
        // A stored name wins, so later hellos under another Discord name change nothing.
        if (!settings.username.empty()) return false;
        settings.username = username_from_discord_name(discord_name);
        adopted = settings.username;
        return true;
    });
    if (adopted) app.options.user_name = std::move(*adopted);
}

// Runs for each hello. The username rule gets the name as it arrived, not the text converted for
// display, and apply_access comes last because it chooses the screen.
void apply_hello(App& app, const HelloEvent& hello) {
    app.hello_username = ui_text(hello.username);
    app.hello_discord_id = hello.discord_id;
    apply_username_rule(app, hello.username);
    apply_access(app, hello.role, hello.denied);
}

// The first list says which playtest an older client's folder holds, by its name.
void adopt_old_folder_once(App& app) {
    if (!app.old_folder_name) return;
    // Both sides of this lookup went through ui_text, the listed names in apply_playtests and the
    // folder's name on arrival, so equal names still compare equal.
    queue_command(app, command::AdoptOldFolder{slug_named(app.playtests, *app.old_folder_name)});
    // Forgetting the name is what makes this happen once: later lists return at the check above.
    app.old_folder_name.reset();
}

// Replaces the whole installed list, then looks for new builds; the list must be in the App before
// announce_new_builds runs.
void apply_library(App& app, std::vector<LibraryEntry> installed) {
    for (LibraryEntry& entry : installed) entry.playtest.name = ui_text(entry.playtest.name);
    app.installed = std::move(installed);
    announce_new_builds(app);
}

// A folder that was refused keeps the typed text in the box, to be mended.
void apply_playtest_folder(App& app, event::PlaytestFolder folder) {
    folder.folder = ui_text(folder.folder);
    folder.error = ui_text(folder.error);
    // The option changes only for an accepted folder, while the event itself, error included, is
    // kept either way. `folder` is moved from last because its fields are still read here.
    if (folder.error.empty()) app.options.playtest_folder = ui_text(folder.setting);
    app.playtest_folder = std::move(folder);
}

// The new list must be stored first, since the calls after it work on app.playtests. A running
// game whose entry changed or went is stopped before new builds are announced.
void apply_playtests(App& app, std::vector<PlaytestSummary> list) {
    for (PlaytestSummary& p : list) p.name = ui_text(p.name);
    app.playtests = std::move(list);
    adopt_old_folder_once(app);
    const bool stopped = stop_if_changed(app);
    // Copied because the announcement may write its own status text. If alpha runs from timestamp
    // 5 and the list says 6, the stop message is put back over the announcement.
    const std::string stop_text = app.status_text;
    announce_new_builds(app);
    // The player learns first that the game was stopped, and why; the new build is the reason.
    if (stopped) app.status_text = stop_text;
}

void apply_synced(App& app, const event::Synced& synced) {
    app.synced_text = ui_text(synced.name);
    // An event without a slug changes only the shown text; the previous build record stays. The
    // record keeps the name unconverted.
    if (!synced.slug.empty()) app.synced_build = SyncedBuild{synced.slug, synced.name, synced.timestamp};
}

void apply_report_saved(App& app, const std::string& path) {
    app.status_text = "Crash report saved: " + ui_text(path);
    // Opens the folder that holds the report, built from the path as it arrived, since the display
    // text need not name the same file. The callback may be unset.
    if (app.show_folder) app.show_folder(path_from_utf8(path).parent_path());
}

// Replaces the record of any earlier game and drops its crash report. The playtest list may have
// changed while the game was starting, so the new game is checked against it at once and stopped
// if its entry no longer matches.
void apply_game_started(App& app, RunningGame game) {
    game.name = ui_text(game.name);
    game.program = ui_text(game.program);
    app.running.reset();  // the previous record's handles are closed first
    app.running = std::move(game);
    app.console.crash.reset();
    (void)stop_if_changed(app);
}

void apply_update_required(App& app, const std::string& version) {
    end_login_attempt(app);
    // A repeated event while the update screen is already up must not reset the progress flag or
    // the error shown there.
    if (std::holds_alternative<screen::UpdateRequired>(app.screen)) return;
    app.update.server_version = ui_text(version);
    app.update.in_progress = false;
    app.update.error.clear();
    app.screen = screen::UpdateRequired{};
}

void apply_login_failed(App& app, const event::LoginFailed& failed) {
    end_login_attempt(app);
    app.login.error = ui_text(failed.message);
    app.screen = screen::NeedLogin{};
}

// Shows the connecting screen until a hello or access event picks Ready or Denied in apply_access.
void apply_logged_in(App& app) {
    end_login_attempt(app);
    app.login.error.clear();
    app.connection_text = "Connecting…";
    app.screen = screen::Connecting{};
}

void apply_busy(App& app, const event::Busy& busy) {
    app.busy = busy.busy;
    // A stoppable flag counts only while busy: busy false with stoppable true still hides the Stop
    // button.
    app.sync_stoppable = busy.busy && busy.stoppable;
    // Each Busy event makes the Stop button usable again, including one that arrives while work
    // goes on.
    app.stop_asked = false;
}

// The events of the session, the login and the status line.
auto session_handlers(App& app) {
    // The lambdas hold a reference to the caller's App, so it must outlive the returned set;
    // apply_event uses the set within one visit.
    return Overloaded{
        [&](event::Server& e) { apply_server_event(app, std::move(e.event)); },
        [&](event::Connection& e) { app.connection_text = ui_text(e.text); },
        [&](event::LoginStarted& e) {
            app.login.url = e.authorize_url;
            if (app.open_browser) app.open_browser(e.authorize_url);
        },
        [&](event::LoginFailed& e) { apply_login_failed(app, e); },
        [&](event::LoggedIn&) { apply_logged_in(app); },
        [&](event::LoggedOut& e) {
            // The reset comes first so that it cannot wipe the reason and the screen set after it.
            reset_session(app);
            app.login.error = ui_text(e.reason);
            app.screen = screen::NeedLogin{};
        },
        [&](event::UpdateRequired& e) { apply_update_required(app, e.server_version); },
        [&](event::UpdateFailed& e) {
            app.update.in_progress = false;
            app.update.error = ui_text(e.error);
        },
        [&](event::Status& e) {
            app.status_text = ui_text(e.text);
            // So a progress line must be sent as Status first and Speed second; the other way
            // round the speed would be lost.
            app.speed_text.clear();  // a progress line's speed follows it
        },
        [&](event::Speed& e) { app.speed_text = e.text; },
        [&](event::Error& e) { app.status_text = ui_text(e.text); },
        [&](event::Notice& e) { app.status_text = ui_text(e.text); },
        [&](event::Busy& e) { apply_busy(app, e); },
    };
}

// The events of the player's files and game, and the administrators' lists.
auto content_handlers(App& app) {
    return Overloaded{
        [&](event::Synced& e) { apply_synced(app, e); },
        [&](event::ReportSaved& e) { apply_report_saved(app, e.path); },
        [&](event::Files& e) { replace_file_list(app.files, e); },
        [&](event::FileState& e) { update_file_row(app.files, e); },
        [&](event::ConsoleLine& e) { append_console_output(app.console, e.text); },
        [&](event::GameStarted& e) { apply_game_started(app, std::move(e.game)); },
        [&](event::Releases& e) { apply_admin_event(app.admin_area, e); },
        [&](event::Assets& e) { apply_admin_event(app.admin_area, e); },
        [&](event::Roles& e) { apply_admin_event(app.admin_area, e); },
        [&](event::Channels& e) { apply_admin_event(app.admin_area, e); },
        [&](event::PlaytestSaved& e) { apply_admin_event(app.admin_area, e); },
        [&](event::Library& e) { apply_library(app, std::move(e.installed)); },
        [&](event::PlaytestFolder& e) { apply_playtest_folder(app, std::move(e)); },
        [&](event::OldFolderNamed& e) {
            app.old_folder_name = ui_text(e.name);
            // The name and the list may arrive in either order. Without a list yet the name waits,
            // and apply_playtests uses it later.
            if (!app.playtests.empty()) adopt_old_folder_once(app);
        },
    };
}

}  // namespace

void apply_event(App& app, BackendEvent event) {
    // Joins both handler sets into one visitor. An event type handled in neither set, or in both,
    // does not compile. The handlers take the event by non-const reference, so they may move out
    // of this function's own copy.
    std::visit(Overloaded{session_handlers(app), content_handlers(app)}, event);
}

void apply_server_event(App& app, ServerEvent event) {
    std::visit(Overloaded{
                   [&](HelloEvent& e) { apply_hello(app, e); },
                   [&](AccessEvent& e) { apply_access(app, e.role, e.denied); },
                   [&](PlaytestsEvent& e) { apply_playtests(app, std::move(e.list)); },
                   [&](AdminPlaytestsEvent& e) { apply_admin_event(app.admin_area, e); },
                   [&](ProgressEvent& e) { apply_admin_event(app.admin_area, e); },
                   [&](UsersEvent& e) { apply_admin_event(app.admin_area, e); },
                   [&](DiscordEvent& e) { apply_admin_event(app.admin_area, e); },
                   // The live event and login threads act on these.
                   [&](LoggedOutEvent&) {},
                   [&](LoginEvent&) {},
               },
               event);
}

// Settles role and screen together, for the hello and for changes during a session. No role means
// Denied, with the given reason or the default one; any role means Ready, and `denied` is then
// ignored.
void apply_access(App& app, const std::optional<std::string>& role, const std::optional<std::string>& denied) {
    app.is_admin = role == kRoleAdministrator;
    app.role = role;
    if (!role) {
        close_admin_dialogs(app.admin_area);
        app.screen = screen::Denied{ui_text(denied.value_or(kNoRoleReason))};
        return;
    }
    app.screen = screen::Ready{};
    // Someone who goes from administrator to another role stays on Ready, so open administration
    // dialogs have to be closed here as well.
    if (!app.is_admin) close_admin_dialogs(app.admin_area);
}

}  // namespace brenmoor
