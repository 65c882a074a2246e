// The application state: events applied to it, the game watched from it, and the frame that
// draws the two bars and the current screen.
#include "screens/app.hpp"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "process/game_process.hpp"
#include "screens/fonts.hpp"
#include "screens/login_screens.hpp"
#include "screens/widgets.hpp"
#include "settings/settings.hpp"
#include "settings/user_name.hpp"

namespace brenmoor {
namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

int clamp_to_int(std::uint32_t v) {
    return static_cast<int>(std::min<std::uint32_t>(v, 0x7FFFFFFF));
}

// The first hello names the player after their Discord name. The in-memory name stands even
// when client.ini cannot be written.
void apply_username_rule(App& app, const std::string& discord_name) {
    std::optional<std::string> adopted;
    (void)change_settings(app.handles.settings, [&](ClientSettings& settings) {
        if (!settings.username.empty()) return false;
        settings.username = username_from_discord_name(discord_name);
        adopted = settings.username;
        return true;
    });
    if (adopted) app.options.user_name = std::move(*adopted);
}

void apply_hello(App& app, const HelloEvent& hello) {
    app.hello_username = ui_text(hello.username);
    app.hello_discord_id = hello.discord_id;
    apply_username_rule(app, hello.username);
    apply_access(app, hello.role, hello.denied);
}

void apply_playtests(App& app, std::vector<PlaytestSummary> list) {
    for (PlaytestSummary& p : list) p.name = ui_text(p.name);
    app.playtests = std::move(list);
    stop_if_changed(app);
}

void apply_game_started(App& app, RunningGame game) {
    game.name = ui_text(game.name);
    game.program = ui_text(game.program);
    app.running.reset();  // the previous record's handles are closed first
    app.running = std::move(game);
    stop_if_changed(app);
}

void apply_update_required(App& app, const std::string& version) {
    app.login.waiting = false;
    app.login.url.reset();
    if (std::holds_alternative<screen::UpdateRequired>(app.screen)) return;
    app.update.server_version = ui_text(version);
    app.update.in_progress = false;
    app.update.error.clear();
    app.screen = screen::UpdateRequired{};
}

ImGuiWindowFlags bar_flags() {
    return ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
           ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing;
}

float status_bar_height() {
    return ImGui::GetFrameHeight() + ImGui::GetStyle().WindowPadding.y * 2.0f;
}

// The longest start of `s` (whole UTF-8 characters) that fits `width`, with "…" when cut.
std::string fit_text(const std::string& s, float width) {
    if (ImGui::CalcTextSize(s.c_str()).x <= width) return s;
    const float ellipsis = ImGui::CalcTextSize("…").x;
    std::size_t end = s.size();
    while (end > 0) {
        do {
            --end;
        } while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80);
        if (ImGui::CalcTextSize(s.data(), s.data() + end).x + ellipsis <= width) break;
    }
    return s.substr(0, end) + "…";
}

void draw_central(App& app, const Fonts& fonts) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float top = ImGui::GetFrameHeight();
    const float bottom = status_bar_height();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + top));
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, std::max(0.0f, viewport->WorkSize.y - top - bottom)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("central", nullptr, bar_flags() & ~ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar(2);
    std::visit(Overloaded{
                   [&](const screen::NeedLogin&) { draw_log_in_screen(app, fonts); },
                   [&](const screen::Connecting&) { draw_connecting_screen(app, fonts); },
                   [&](const screen::Denied&) { draw_denied_screen(app, fonts); },
                   [&](const screen::UpdateRequired&) { draw_update_screen(app, fonts); },
                   [&](const screen::Ready&) { draw_main_view(app, fonts); },
               },
               app.screen);
    ImGui::End();
}

}  // namespace

std::unique_ptr<App> make_app(BackendHandles handles, LoginStarter start_login, BrowserOpener open_browser) {
    auto app = std::make_unique<App>();
    app->handles = std::move(handles);
    app->start_login = std::move(start_login);
    app->open_browser = std::move(open_browser);
    const ClientSettings settings = read_settings(app->handles.settings);
    app->screen = settings.session_token.empty() ? Screen{screen::NeedLogin{}} : Screen{screen::Connecting{}};
    app->synced_text = ui_text(settings.synced_playtest);
    app->options = PlayerOptionsState{settings.username, settings.maximize, settings.borderless,
                                      clamp_to_int(settings.width), clamp_to_int(settings.height)};
    return app;
}

void send_command(App& app, BackendCommand command) {
    brenmoor::send_command(app.handles, std::move(command));
}

void update(App& app, const Fonts& fonts) {
    for (BackendEvent& event : drain_events(app.handles)) apply_event(app, std::move(event));
    if (app.running) check_game_exit(app);
    draw_nav_bar(app, fonts);
    if (app.log_out_requested) {
        app.log_out_requested = false;
        log_out(app);
    }
    draw_status_bar(app);
    draw_central(app, fonts);
}

void apply_event(App& app, BackendEvent event) {
    std::visit(Overloaded{
                   [&](event::Server& e) { apply_server_event(app, std::move(e.event)); },
                   [&](event::Connection& e) { app.connection_text = ui_text(e.text); },
                   [&](event::LoginStarted& e) {
                       app.login.url = e.authorize_url;
                       if (app.open_browser) app.open_browser(e.authorize_url);
                   },
                   [&](event::LoginFailed& e) {
                       app.login.waiting = false;
                       app.login.url.reset();
                       app.login.error = ui_text(e.message);
                       app.screen = screen::NeedLogin{};
                   },
                   [&](event::LoggedIn&) {
                       app.login.waiting = false;
                       app.login.url.reset();
                       app.login.error.clear();
                       app.connection_text = "Connecting…";
                       app.screen = screen::Connecting{};
                   },
                   [&](event::LoggedOut& e) {
                       reset_session(app);
                       app.login.error = ui_text(e.reason);
                       app.screen = screen::NeedLogin{};
                   },
                   [&](event::UpdateRequired& e) { apply_update_required(app, e.server_version); },
                   [&](event::UpdateFailed& e) {
                       app.update.in_progress = false;
                       app.update.error = ui_text(e.error);
                   },
                   [&](event::Releases& e) {
                       app.release_labels.clear();
                       for (const ReleaseInfo& r : e.releases) app.release_labels.push_back(ui_text(release_label(r)));
                       app.releases = std::move(e.releases);
                   },
                   [&](event::Assets& e) {
                       std::vector<std::string>& labels = app.asset_labels[e.release_id];
                       labels.clear();
                       for (const AssetInfo& a : e.assets) labels.push_back(ui_text(asset_label(a)));
                       app.assets[e.release_id] = std::move(e.assets);
                   },
                   [&](event::Roles& e) {
                       for (DiscordRef& role : e.roles) role.name = ui_text(role.name);
                       app.guild_roles[e.guild_id] = std::move(e.roles);
                   },
                   [&](event::Channels& e) {
                       for (DiscordRef& channel : e.channels) channel.name = ui_text(channel.name);
                       app.guild_channels[e.guild_id] = std::move(e.channels);
                   },
                   [&](event::Status& e) {
                       app.status_text = ui_text(e.text);
                       app.speed_text.clear();  // a progress line's speed follows it
                   },
                   [&](event::Speed& e) { app.speed_text = e.text; },
                   [&](event::Error& e) { app.status_text = ui_text(e.text); },
                   [&](event::Notice& e) { app.status_text = ui_text(e.text); },
                   [&](event::Busy& e) {
                       app.busy = e.busy;
                       app.sync_stoppable = e.busy && e.stoppable;
                       app.stop_asked = false;
                   },
                   [&](event::Synced& e) { app.synced_text = ui_text(e.name); },
                   [&](event::Files& e) { replace_file_list(app.files, e); },
                   [&](event::FileState& e) { update_file_row(app.files, e); },
                   [&](event::PlaytestSaved& e) {
                       if (app.playtest_editor) apply_save_confirmation(*app.playtest_editor, e.editor_id, e.slug);
                   },
                   [&](event::ConsoleLine& e) { append_console_output(app.console, e.text); },
                   [&](event::GameStarted& e) { apply_game_started(app, std::move(e.game)); },
               },
               event);
}

void apply_server_event(App& app, ServerEvent event) {
    std::visit(Overloaded{
                   [&](HelloEvent& e) { apply_hello(app, e); },
                   [&](AccessEvent& e) { apply_access(app, e.role, e.denied); },
                   [&](PlaytestsEvent& e) { apply_playtests(app, std::move(e.list)); },
                   [&](AdminPlaytestsEvent& e) {
                       app.admin.cards = admin_cards(e.list);
                       app.admin_playtests = std::move(e.list);
                   },
                   [&](ProgressEvent& e) {
                       app.progress.clear();
                       for (PlaytestProgress& p : e.list) {
                           std::string slug = p.slug;
                           app.progress[std::move(slug)] = progress_for_display(std::move(p));
                       }
                   },
                   [&](UsersEvent& e) {
                       for (UserSummary& user : e.list) user.username = ui_text(user.username);
                       app.users = std::move(e.list);
                       ++app.users_generation;
                   },
                   [&](DiscordEvent& e) {
                       for (DiscordRef& guild : e.info.guilds) guild.name = ui_text(guild.name);
                       app.discord_info = std::move(e.info);
                   },
                   // The live event and login threads act on these.
                   [&](LoggedOutEvent&) {},
                   [&](LoginEvent&) {},
               },
               event);
}

void apply_access(App& app, const std::optional<std::string>& role, const std::optional<std::string>& denied) {
    app.is_admin = role == "Administrator";
    app.role = role;
    if (!role) {
        close_admin_dialogs(app);
        app.screen = screen::Denied{ui_text(denied.value_or(kNoRoleReason))};
        return;
    }
    app.screen = screen::Ready{};
    if (!app.is_admin) close_admin_dialogs(app);
}

void reset_session(App& app) {
    app.role.reset();
    app.is_admin = false;
    app.hello_username.clear();
    app.hello_discord_id = 0;
    app.login.waiting = false;
    app.login.url.reset();
    app.login.error.clear();
    app.playtests.clear();
    app.admin_playtests.clear();
    app.users.clear();
    ++app.users_generation;
    close_admin_dialogs(app);
    app.main_view.tab = MainTab::Playtest;
}

void log_out(App& app) {
    // The emptied token stands in memory even when client.ini cannot be written.
    (void)change_settings(app.handles.settings, [](ClientSettings& settings) {
        settings.session_token.clear();
        return true;
    });
    app.handles.login_generation->fetch_add(1);
    reset_session(app);
    app.screen = screen::NeedLogin{};
}

void close_admin_editor(App& app) {
    app.playtest_editor.reset();
}

void close_admin_dialogs(App& app) {
    close_admin_editor(app);
    app.users_page.action.reset();
    app.discord_page.announce_editor.reset();
}

void open_playtest_editor(App& app, const PlaytestDetail* detail) {
    const std::uint64_t id = ++app.editors_opened;
    app.playtest_editor = detail != nullptr ? open_from(id, *detail) : open_new(id);
}

void end_game(App& app, GameEndReason reason) {
    const GameEndTexts texts = end_running_game(app.running, reason);
    app.status_text = texts.status;
    append_console_output(app.console, texts.console);
}

void check_game_exit(App& app) {
    if (app.running && !game_is_running(app.running->process)) end_game(app, GameEndReason::Exited);
}

void stop_if_changed(App& app) {
    if (!app.running) return;
    const auto listed = std::find_if(app.playtests.begin(), app.playtests.end(),
                                     [&](const PlaytestSummary& p) { return p.slug == app.running->slug; });
    if (listed != app.playtests.end() && listed->timestamp == app.running->timestamp) return;
    end_game(app, GameEndReason::ChangedOnServer);
}

std::string current_server_url(App& app) {
    return effective_server_url(read_settings(app.handles.settings));
}

std::string server_label_for(const std::string& effective_url) {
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
    std::string role_text = "Unauthenticated";
    if (app.discord_info.super_admin_id != 0 && app.discord_info.super_admin_id == app.hello_discord_id) {
        role_text = "Super Admin";
    } else if (app.role) {
        role_text = ui_text(*app.role);
    }
    return app.hello_username + " · " + role_text;
}

std::string synced_or_running_text(const App& app) {
    if (app.running) return "Running: " + app.running->name;
    return "Synced: " + (app.synced_text.empty() ? std::string("—") : app.synced_text);
}

void draw_nav_bar(App& app, const Fonts& fonts) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, ImGui::GetFrameHeight()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("nav_bar", nullptr, bar_flags() | ImGuiWindowFlags_MenuBar);
    ImGui::PopStyleVar(2);
    if (ImGui::BeginMenuBar()) {
        if (begin_menu("File")) {
            if (!std::holds_alternative<screen::NeedLogin>(app.screen) && menu_item("Log out")) {
                app.log_out_requested = true;
            }
            if (menu_item("Exit")) app.exit_requested = true;
            end_menu();
        }
        if (!app.hello_username.empty()) {
            const std::string label = user_label(app);
            ImGui::PushFont(fonts.strong);
            const float width = ImGui::CalcTextSize(label.c_str()).x;
            ImGui::PopFont();
            const float right = ImGui::GetWindowContentRegionMax().x - ImGui::GetStyle().ItemSpacing.x;
            ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - width));
            text_in_font(fonts.strong, label);
        }
        ImGui::EndMenuBar();
    }
    ImGui::End();
}

void draw_status_bar(App& app) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float height = status_bar_height();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + viewport->WorkSize.y - height));
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin("status_bar", nullptr, bar_flags());
    ImGui::PopStyleVar();
    ImGui::AlignTextToFramePadding();
    if (app.running) {
        text_coloured(kRunningGreen, synced_or_running_text(app));
    } else {
        text(synced_or_running_text(app));
    }
    ImGui::SameLine();
    vertical_separator();
    ImGui::SameLine();
    if (app.busy) {
        spinner("busy");
        ImGui::SameLine();
    }
    // Beside the progress line, where a player looks while waiting.
    if (app.sync_stoppable) {
        if (button("\u23F9 Stop###stop-sync", !app.stop_asked)) {
            app.stop_asked = true;
            if (app.handles.sync_stop) app.handles.sync_stop->stop();
        }
        if (app.stop_asked) hover_text_even_disabled("Stopping…");
        ImGui::SameLine();
    }

    const bool show_connection =
        std::holds_alternative<screen::Ready>(app.screen) || std::holds_alternative<screen::Denied>(app.screen);
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float right_end = ImGui::GetWindowContentRegionMax().x;
    const float connection_width = show_connection ? ImGui::CalcTextSize(app.connection_text.c_str()).x : 0.0f;
    const float speed_width = app.speed_text.empty() ? 0.0f : ImGui::CalcTextSize(app.speed_text.c_str()).x + spacing;
    const float status_room = right_end - ImGui::GetCursorPosX() - speed_width -
                              (show_connection ? connection_width + spacing * 2 : 0.0f);
    const std::string status = fit_text(app.status_text, std::max(0.0f, status_room));
    text(status);
    if (status.size() != app.status_text.size()) hover_text(app.status_text);
    if (!app.speed_text.empty()) {
        ImGui::SameLine();
        text_dimmed(app.speed_text);
    }
    if (show_connection) {
        ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right_end - connection_width));
        text_dimmed(app.connection_text);
    }
    ImGui::End();
}

}  // namespace brenmoor
