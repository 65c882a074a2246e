// The application record and its session: made from the stored settings, one frame of it, the
// command queue, the end of a login attempt and of a session, and the running game's watch.
#include "screens/app.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "lib/enums.hpp"
#include "lib/overloaded.hpp"
#include "os/system.hpp"
#include "process/game_process.hpp"
#include "screens/admin/admin_events.hpp"
#include "screens/fonts.hpp"
#include "screens/player_options_rules.hpp"
#include "settings/settings.hpp"

namespace brenmoor {
namespace {

// Larger values stop at 2147483647, so a stored width of 3000000000 does not turn negative in the
// int field.
int clamp_to_int(std::uint32_t v) {
    return static_cast<int>(std::min<std::uint32_t>(v, 0x7FFFFFFF));
}

// The listed playtest with that slug, if any.
const PlaytestSummary* listed_playtest(const App& app, std::string_view slug) {
    // The result points into `app.playtests` and holds only until that list changes; use it at
    // once and do not keep it across events.
    const auto listed = std::find_if(app.playtests.begin(), app.playtests.end(),
                                     [&](const PlaytestSummary& p) { return p.slug == slug; });
    return listed == app.playtests.end() ? nullptr : &*listed;
}

}  // namespace

std::unique_ptr<App> make_app(BackendHandles handles, LoginStarter start_login, BrowserOpener open_browser) {
    auto app = std::make_unique<App>();
    // The handles move in first because the settings below are read through `app->handles`; the
    // parameter is no longer usable after this line.
    app->handles = std::move(handles);
    app->start_login = std::move(start_login);
    app->open_browser = std::move(open_browser);
    app->show_folder = [](const std::filesystem::path& folder) { (void)brenmoor::show_folder(folder); };
    const ClientSettings settings = read_settings(app->handles.settings);
    // A stored token is taken as a session to resume, so the app starts at Connecting; only an
    // empty one leads straight to the log-in screen.
    app->screen = settings.session_token.empty() ? Screen{screen::NeedLogin{}} : Screen{screen::Connecting{}};
    app->synced_text = ui_text(settings.synced_playtest);
    app->options = PlayerOptionsState{settings.username,
                                      settings.maximize,
                                      settings.borderless,
                                      clamp_to_int(settings.width),
                                      clamp_to_int(settings.height),
                                      settings.auto_sync,
                                      download_limit_field(settings.download_limit),
                                      ui_text(settings.playtest_folder)};
    // Keeps the playtest's name as stored, while `synced_text` above holds the form converted for
    // display.
    app->synced_build = SyncedBuild{settings.synced_slug, settings.synced_playtest, settings.synced_timestamp};
    return app;
}

void queue_command(App& app, BackendCommand command) {
    app.queued_commands.push_back(std::move(command));
}

void send_queued_commands(App& app) {
    // The queue is emptied before the loop, so a command queued during sending waits for the next
    // call and cannot disturb the iteration.
    std::vector<BackendCommand> queued = std::exchange(app.queued_commands, {});
    for (BackendCommand& command : queued) brenmoor::send_command(app.handles, std::move(command));
}

namespace {

// The visitor has one handler per effect and no catch-all, so a new effect type does not compile
// until it is handled here.
void apply_effect(App& app, PlayerEffect& effect) {
    std::visit(Overloaded{
                   [&](player_effect::StartLogin&) {
                       // An empty `std::function` throws when called, so without a starter the
                       // effect does nothing.
                       if (app.start_login) app.start_login(app.handles);
                   },
                   [&](player_effect::CancelLogin&) { app.handles.login_generation->fetch_add(1); },
                   [&](player_effect::ReconnectNow&) { app.handles.reconnect_now->store(true); },
                   [&](player_effect::RecheckRoles&) {
                       // The refresh flag goes up before the reconnect flag, so that whoever sees
                       // the reconnect finds the refresh already requested.
                       app.handles.refresh_requested->store(true);
                       app.handles.reconnect_now->store(true);
                   },
                   [&](player_effect::StopSync&) {
                       if (app.handles.sync_stop) app.handles.sync_stop->stop();
                   },
                   [&](player_effect::LogOut&) { log_out(app); },
                   [&](player_effect::SaveSettings& save) {
                       // Only a failure touches the status line. Effects run after the status bar
                       // is drawn, so the text appears in the next frame.
                       if (const Status saved = change_settings(app.handles.settings, save.change); !saved) {
                           app.status_text = "Failed to save client.ini: " + saved.error().text();
                       }
                   },
                   [&](player_effect::SetDownloadLimit& limit) {
                       set_download_limit(app.handles.http, limit.bytes_per_second);
                   },
               },
               effect);
}

}  // namespace

void apply_player_effects(App& app) {
    // An effect queued by another one lands in the emptied queue and runs in the next frame.
    std::vector<PlayerEffect> queued = std::exchange(app.player_effects, {});
    for (PlayerEffect& effect : queued) apply_effect(app, effect);
}

// The order matters. Events come first so the screens draw current data. The automatic sync comes
// after the screens, where it can see a command the player just queued, and before the sending, so
// its own command still leaves in this frame.
void update(App& app, const Fonts& fonts) {
    for (BackendEvent& event : drain_events(app.handles)) apply_event(app, std::move(event));
    if (app.running) check_game_exit(app);
    draw_nav_bar(app, fonts);
    // Logging out between the top bar and the central screen makes this frame already draw the
    // log-in screen, not a page of the session just cleared.
    if (app.log_out_requested) {
        app.log_out_requested = false;
        log_out(app);
    }
    draw_status_bar(app);
    draw_central(app, fonts);
    apply_player_effects(app);
    sync_new_build_if_idle(app);
    send_queued_commands(app);
}

// Leaves `login.error` alone, so a failed attempt can still show its reason; `reset_session`
// clears that itself.
void end_login_attempt(App& app) {
    app.login.waiting = false;
    app.login.url.reset();
}

// Does not choose a screen: the caller must set one, as `log_out` does.
void reset_session(App& app) {
    app.role.reset();
    app.is_admin = false;
    app.hello_username.clear();
    app.hello_discord_id = 0;
    end_login_attempt(app);
    app.login.error.clear();
    app.playtests.clear();
    forget_admin_session(app.admin_area);
    app.main_view.tab = MainTab::Playtest;
}

void log_out(App& app) {
    // The emptied token stands in memory even when client.ini cannot be written.
    (void)change_settings(app.handles.settings, [](ClientSettings& settings) {
        settings.session_token.clear();
        return true;
    });
    // The same step as CancelLogin: an attempt still under way belongs to an older generation from
    // here on.
    app.handles.login_generation->fetch_add(1);
    reset_session(app);
    app.screen = screen::NeedLogin{};
}

void end_game(App& app, GameEndReason reason) {
    GameEndTexts texts = end_running_game(app.running, reason);
    app.status_text = texts.status;
    append_console_output(app.console, texts.console);
    // Replaces whatever crash the previous game left in the console.
    app.console.crash = std::move(texts.crash);
}

void check_game_exit(App& app) {
    if (app.running && !game_is_running(app.running->process)) end_game(app, GameEndReason::Exited);
}

// Any difference in timestamp counts, not just a later one: a game started from build 200 is ended
// when the list says 300 or 100. The result is false when no game runs.
bool stop_if_changed(App& app) {
    if (!app.running) return false;
    const PlaytestSummary* listed = listed_playtest(app, app.running->slug);
    if (listed != nullptr && listed->timestamp == app.running->timestamp) return false;
    end_game(app, GameEndReason::ChangedOnServer);
    return true;
}

SyncedBuilds builds_on_disk(const App& app) { return synced_builds(app.installed, app.synced_build); }

void announce_new_builds(App& app) {
    for (BuildKey& key : builds_to_announce(app.playtests, builds_on_disk(app), app.synced_text, app.new_builds)) {
        // The key is a slug and a timestamp. The lookup is used without a null check, so
        // `builds_to_announce` must return only slugs from `app.playtests`. With several new
        // builds the last name stays in the status line.
        app.status_text = new_build_text(listed_playtest(app, key.first)->name);
        app.attention_requested = true;
        // Moved last, because `key.first` is still needed for the text above.
        app.new_builds.announced.insert(std::move(key));
    }
}

void sync_new_build_if_idle(App& app) {
    // The last input tells whether the screens already queued a command in this frame, which is
    // why this must run before `send_queued_commands` empties the queue.
    const AutoSyncInputs inputs{app.options.auto_sync, app.busy, app.running.has_value(), !app.queued_commands.empty()};
    const auto slug = auto_sync_choice(app.playtests, builds_on_disk(app), app.synced_text, app.new_builds, inputs);
    if (!slug) return;
    // Recorded when the sync is queued, not when it ends, so that the following frames do not pick
    // the same build again.
    app.new_builds.auto_synced.insert({*slug, listed_playtest(app, *slug)->timestamp});
    queue_command(app, command::Sync{*slug});
}

std::string current_server_url(App& app) {
    return effective_server_url(read_settings(app.handles.settings));
}

std::string server_label_for(const std::string& effective_url) {
    // A view into `effective_url`: the trimming serves only the test of the scheme, and the label
    // shows the address unchanged.
    std::string_view rest(effective_url);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())) != 0) rest.remove_prefix(1);
    constexpr std::string_view kHttps = "https://";
    bool encrypted = rest.size() >= kHttps.size();
    for (std::size_t i = 0; encrypted && i < kHttps.size(); ++i) {
        encrypted = std::tolower(static_cast<unsigned char>(rest[i])) == kHttps[i];
    }
    return "Server: " + effective_url + (encrypted ? " (encrypted)" : " (unencrypted)");
}

std::string server_label(App& app) {
    return server_label_for(current_server_url(app));
}

std::string user_label(const App& app) {
    const std::uint64_t super_admin_id = app.admin_area.data.discord_info.super_admin_id;
    std::string role_text = "Unauthenticated";
    // 0 means that no super administrator is set. Without the first test, a cleared session, whose
    // own ID is 0 too, would be labelled "Super Admin".
    if (super_admin_id != 0 && super_admin_id == app.hello_discord_id) {
        role_text = "Super Admin";
    } else if (app.role) {
        role_text = ui_text(*app.role);
    }
    return app.hello_username + " · " + role_text;
}

std::string synced_or_running_text(const App& app) {
    // A running game takes precedence over the synced playtest, even when the two differ.
    if (app.running) return "Running: " + app.running->name;
    return "Synced: " + (app.synced_text.empty() ? std::string("—") : app.synced_text);
}

}  // namespace brenmoor
