// brenmoor-cli's commands: each one the window's job for it, printed. They work in the current
// folder exactly like the window does: client.ini and the library's record live there, and each
// playtest in a folder of its own under the library ("playtests" unless client.ini or --library
// say otherwise).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "cli_command_line.hpp"
#include "cli_jobs.hpp"
#include "cli_progress.hpp"
#include "lib/enums.hpp"
#include "lib/files.hpp"
#include "lib/strings.hpp"
#include "live/live_socket.hpp"
#include "messages/channel.hpp"
#include "os/system.hpp"
#include "process/running_game.hpp"
#include "settings/settings.hpp"
#include "sync/sync_stop.hpp"
#include "worker/jobs.hpp"
#include "worker/login.hpp"
#include "worker/self_update.hpp"

namespace brenmoor {
namespace {

constexpr int kFailed = 1;
constexpr int kInterrupted = 130;  // as a shell reports a command ended by Ctrl+C

// Status lines come from the download threads and game output from its reader threads: each
// piece is written whole, under one lock, which also guards the progress line's state.
std::mutex g_output_mutex;
ProgressPrinter g_progress;  // its `terminal` is set once, before any command runs

void write_locked(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void write_out(std::FILE* stream, std::string_view text) {
    std::lock_guard lock(g_output_mutex);
    write_locked(stdout, finish_output(g_progress));
    write_locked(stream, text);
}

// Status lines, errors and tables carry server text (names, messages, error bodies): every line
// goes out through safe_text. The game's own output goes through write_out untouched.
void print_line(std::FILE* stream, std::string_view text) {
    std::lock_guard lock(g_output_mutex);
    if (stream == stdout) {
        write_locked(stdout, status_output(g_progress, safe_text(text)));
        return;
    }
    write_locked(stdout, finish_output(g_progress));
    write_locked(stream, safe_text(text) + "\n");
}

// A download's progress: one line redrawn in place on a terminal, a line now and then in a file.
void print_progress(const Progress& progress, const std::optional<std::string>& speed) {
    std::lock_guard lock(g_output_mutex);
    const std::optional<std::string> shown_speed = speed ? std::optional<std::string>(safe_text(*speed)) : std::nullopt;
    write_locked(stdout, progress_output(g_progress, progress, shown_speed, ProgressPrinter::Clock::now()));
}

// What the window's start-up does before its backend starts: the settings, the library and the
// HTTP client, with the command line's options; an older client's single folder is taken up as
// the window does (when client.ini names only its playtest, the playtest list decides: see
// list_playtests_or_say_why).
struct CliSession {
    JobContext context;
    std::optional<std::string> old_folder_name;
};

Result<CliSession> set_up(const CliOptions& options) {
    auto loaded = load_settings("client.ini");
    if (!loaded) return with_context(loaded.error(), "failed to load client.ini");
    auto located = locate_library();
    if (!located) return with_context(located.error(), "failed to locate playtest directory");
    located->root_override = options.library;
    auto http = make_http_context(share_settings(std::move(loaded).value()));
    if (!http) return http.error();
    if (options.limit_rate) set_download_limit(*http, *options.limit_rate);
    CliSession session{JobContext{std::move(*http), std::move(*located), {}}, std::nullopt};
    const AdoptOutcome adopted = adopt_old_folder(session.context);
    if (const auto* done = std::get_if<AdoptDone>(&adopted)) print_line(stdout, done->text);
    if (const auto* named = std::get_if<AdoptNeedsList>(&adopted)) session.old_folder_name = named->name;
    return session;
}

// Runs `job` on the session of the command's options; a set-up that fails is printed (status 1).
template <class Job>
int in_session(const CliInvocation& run, Job&& job) {
    auto session = set_up(run.options);
    if (!session) {
        print_line(stderr, session.error().text());
        return kFailed;
    }
    return job(*session);
}

// A job's status lines go to standard output as they arrive, from whichever thread sends them.
SyncReport printing_report() {
    return {[](std::string text) { print_line(stdout, text); }, {},
            [](std::string text) { print_line(stdout, "  " + text); }, print_progress};
}

std::atomic<bool> g_stop_requested{false};

extern "C" void request_stop(int) { g_stop_requested = true; }

// Ctrl+C (or SIGTERM) while a sync runs stops it. The signal handler may only set a flag; this
// watcher, joined when it goes, turns the flag into the sync's stop request.
struct StopOnInterrupt {
    std::stop_source source;
    std::jthread watcher;

    StopOnInterrupt(const StopOnInterrupt&) = delete;  // the watcher holds `this`
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

    StopOnInterrupt() {
        std::signal(SIGINT, request_stop);
        std::signal(SIGTERM, request_stop);
        watcher = std::jthread([this](std::stop_token own) {
            while (!own.stop_requested()) {
                if (g_stop_requested) {
                    source.request_stop();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
};

// What to do about a session the server no longer takes.
constexpr std::string_view kLogInHint = "run `brenmoor-cli login`";

// The error's text; a refused session (401) says what to do about it.
std::string failure_text(const Error& error) {
    const bool refused = error.http && error.http->code == 401;
    return error.text() + (refused ? " (" + std::string(kLogInHint) + ")" : std::string());
}

// "Sync stopped" (status 130) for a stopped sync, else "{what} failed: …" (status 1).
int report_failure(const JobContext& context, const std::string& what, const Error& error) {
    if (context.stop.stop_requested()) {
        print_line(stdout, std::string(kSyncStoppedText));
        return kInterrupted;
    }
    print_line(stderr, what + " failed: " + failure_text(error));
    return kFailed;
}

int run_sync(CliSession& session, const std::string& slug, SyncMode mode) {
    JobContext& context = session.context;
    StopOnInterrupt interrupt;
    context.stop = interrupt.source.get_token();
    auto synced = sync_and_remember(context, slug, printing_report(), mode);
    if (!synced) return report_failure(context, mode == SyncMode::Verify ? "Verify" : "Sync", synced.error());
    return 0;
}

// Waits for the game to end (the first Ctrl+C force-stops it) and returns its end's console line.
std::string wait_for_game(std::optional<RunningGame>& game) {
    std::signal(SIGINT, request_stop);
    std::signal(SIGTERM, request_stop);
    bool stopped = false;
    while (!wait_for_game_end(game->process, std::chrono::milliseconds(100))) {
        if (g_stop_requested && !stopped) {
            terminate_game(game->process);
            stopped = true;
        }
    }
    wait_for_output_end(game->process, std::chrono::seconds(1));
    return end_running_game(game, stopped ? GameEndReason::ForceStopped : GameEndReason::Exited).console;
}

int start_command(const CliInvocation& run) {
    return in_session(run, [&](CliSession& session) {
        JobContext& context = session.context;
        const ConsoleSink console = [](std::string text) { write_out(stdout, text); };
        std::optional<StopOnInterrupt> interrupt(std::in_place);
        context.stop = interrupt->source.get_token();
        auto started = sync_and_start(context, run.slug, printing_report(), console);
        if (!started) return report_failure(context, "Start", started.error());
        interrupt.reset();  // from here on Ctrl+C stops the game
        print_line(stdout, playtest_started_text(started->manifest.name));
        std::optional<RunningGame> game = running_game(run.slug, std::move(*started));
        console(wait_for_game(game));
        return 0;
    });
}

std::string update_required_text(const std::string& server_version) {
    return "Update required: the server runs version " + server_version + "; update the client.";
}

int run_login(const JobContext& context, bool open_browser) {
    auto [sender, receiver] = make_channel<BackendEvent>();
    LoginContext login{context.http, std::move(sender), std::make_shared<std::atomic<bool>>(false),
                       std::make_shared<std::atomic<std::uint64_t>>(1), {}};
    int status = kFailed;
    {
        std::jthread attempt([login = std::move(login)]() mutable {
            run_login_attempt(login, 1);
            login = LoginContext{};  // the last sender goes: the loop below ends
        });
        while (auto message = receiver.recv()) {
            if (const auto* started = std::get_if<event::LoginStarted>(&*message)) {
                print_line(stdout, "Log in on this page (waiting for up to 10 minutes):");
                print_line(stdout, started->authorize_url);
                if (open_browser) {
                    if (auto opened = open_url(started->authorize_url); !opened) {
                        print_line(stderr, opened.error().text());
                    }
                }
            } else if (const auto* failed = std::get_if<event::LoginFailed>(&*message)) {
                print_line(stderr, failed->message);
            } else if (const auto* update = std::get_if<event::UpdateRequired>(&*message)) {
                print_line(stderr, update_required_text(update->server_version));
            } else if (std::holds_alternative<event::LoggedIn>(*message)) {
                print_line(stdout, "Logged in.");
                status = 0;
            }
        }
    }
    return status;
}

int login_command(const CliInvocation& run) {
    return in_session(run, [&](CliSession& session) { return run_login(session.context, !run.flag); });
}

// The window's self-update of the client beside brenmoor-cli, checked the same way; the client
// runs as the new version from its next start.
int run_update(const JobContext& context) {
    auto cli = running_executable_path();
    if (!cli) {
        print_line(stderr, "Update failed: locating the running executable: " + cli.error().text());
        return kFailed;
    }
    const UpdatePaths paths = update_paths(cli->parent_path() / path_from_utf8(kClientExecutableName));
    std::error_code error;
    if (!std::filesystem::is_regular_file(paths.running, error)) {
        print_line(stderr, "Update failed: there is no " + path_text(paths.running) + " to update");
        return kFailed;
    }
    print_line(stdout, "Downloading update…");
    const UpdateStatusSink status = [](std::string text) { print_line(stdout, text); };
    Status installed = [&]() -> Status {
        auto downloaded = download_signed_update(context.http, status, paths, release_update_key());
        if (!downloaded) return downloaded.error();
        return swap_in_update(paths);
    }();
    if (!installed) {
        print_line(stderr, "Update failed: " + failure_text(installed.error()));
        return kFailed;
    }
    print_line(stdout, "Update installed: " + path_text(paths.running) + " starts as the new client.");
    return 0;
}

int update_command(const CliInvocation& run) {
    return in_session(run, [](CliSession& session) { return run_update(session.context); });
}

// Width of a column cell: UTF-8 characters, not bytes.
std::size_t text_width(std::string_view text) {
    std::size_t width = 0;
    for (const char ch : text) width += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return width;
}

void print_playtest_table(const std::vector<PlaytestSummary>& list) {
    std::vector<std::array<std::string, 3>> rows{{"slug", "name", "state"}};
    for (const auto& p : list) rows.push_back({safe_text(p.slug), safe_text(p.name), std::string(wire_name(p.state))});
    std::array<std::size_t, 2> widths{};
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], text_width(row[i]));
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            line += row[i] + std::string(widths[i] - text_width(row[i]) + 2, ' ');
        }
        print_line(stdout, line + row[2]);
    }
}

// The playtests the user may see, read from one live connection. A refused session is
// forgotten, as the window does.
Result<std::vector<PlaytestSummary>> fetch_playtest_list(const JobContext& context) {
    const SettingsHandle& settings = context.http.settings;
    const ClientSettings stored = read_settings(settings);
    const std::string& token = stored.session_token;
    if (token.empty()) return make_error("Not logged in: run \"brenmoor-cli login\" first.");
    ConnectOutcome outcome = connect_live(effective_server_url(stored), "", token, {});
    if (const auto failure = take_connect_failure(outcome, settings, token)) {
        switch (failure->kind) {
            case ConnectFailure::Kind::Refused: {
                const bool unknown_session = failure->status == 401;
                return make_error(failure->text + (unknown_session ? " Then " + std::string(kLogInHint) + "." : std::string()));
            }
            case ConnectFailure::Kind::Outdated:
                return make_error(update_required_text(failure->text));
            case ConnectFailure::Kind::Unreachable:
                return make_error(failure->text);
        }
    }
    LiveSocket& socket = std::get<LiveSocket>(outcome);
    constexpr auto kListWait = std::chrono::seconds(30);
    const auto until = std::chrono::steady_clock::now() + kListWait;
    while (std::chrono::steady_clock::now() < until) {
        LiveRead read = read_live(socket);
        if (const auto* lost = std::get_if<live::Lost>(&read)) return make_error("Connection lost (" + lost->reason + ").");
        const auto* server_event = std::get_if<ServerEvent>(&read);
        if (server_event == nullptr) continue;
        if (const auto* hello = std::get_if<HelloEvent>(server_event); hello && hello->denied) {
            close_live(socket);
            return make_error("No access: " + *hello->denied);
        }
        if (auto text = take_logged_out(*server_event, settings, token)) return make_error(std::move(*text));
        if (const auto* playtests = std::get_if<PlaytestsEvent>(server_event)) {
            close_live(socket);
            return playtests->list;
        }
    }
    close_live(socket);
    return make_error("The server sent no playtest list within 30 seconds.");
}

// The playtest list of a command that needs it; a failure is printed. An older client's folder
// known only by its playtest's name is taken up once the list says which one that is.
std::optional<std::vector<PlaytestSummary>> list_playtests_or_say_why(CliSession& session) {
    auto list = fetch_playtest_list(session.context);
    if (!list) {
        print_line(stderr, list.error().text());
        return std::nullopt;
    }
    if (session.old_folder_name) {
        print_line(stdout, adopt_old_folder_as(session.context, slug_named(*list, *session.old_folder_name)).text);
    }
    return std::move(*list);
}

int playtests_command(const CliInvocation& run) {
    return in_session(run, [](CliSession& session) {
        const auto list = list_playtests_or_say_why(session);
        if (!list) return kFailed;
        print_playtest_table(*list);
        return 0;
    });
}

// One line per installed playtest: slug, name, build timestamp, bytes on disk, folder.
int installed_command(const CliInvocation& run) {
    return in_session(run, [](CliSession& session) {
        // A tab in a name would start another column.
        const auto field = [](std::string text) {
            std::replace(text.begin(), text.end(), '\t', ' ');
            return text;
        };
        for (const LibraryEntry& entry : installed_playtests(session.context)) {
            const InstalledPlaytest& p = entry.playtest;
            print_line(stdout, p.slug + "\t" + field(p.name) + "\t" + std::to_string(p.timestamp) + "\t" +
                                   std::to_string(entry.size) + "\t" + path_text(p.folder));
        }
        return 0;
    });
}

int remove_command(const CliInvocation& run) {
    return in_session(run, [&](CliSession& session) {
        auto removed = remove_playtest(session.context, run.slug, run.flag);
        if (!removed) {
            print_line(stderr, "Removing the files failed: " + removed.error().text());
            return kFailed;
        }
        print_line(stdout, *removed);
        return 0;
    });
}

// Syncs only when the listed build is newer than the one installed, or when the playtest is not
// installed (or its build is not known).
int sync_if_new(CliSession& session, const std::string& slug) {
    const auto list = list_playtests_or_say_why(session);
    if (!list) return kFailed;
    const auto listed = std::find_if(list->begin(), list->end(), [&](const PlaytestSummary& p) { return p.slug == slug; });
    if (listed == list->end()) {
        print_line(stderr, "No playtest \"" + slug + "\" in your list.");
        return kFailed;
    }
    const auto installed = load_library(session.context.library.record_file());
    const InstalledPlaytest* known = find_installed(installed, slug);
    if (known && !known->saves_only && known->timestamp != 0 && listed->timestamp <= known->timestamp) {
        print_line(stdout, "Up to date: " + listed->name + " has no newer build.");
        return 0;
    }
    return run_sync(session, slug, SyncMode::Sync);
}

int sync_command(const CliInvocation& run) {
    return in_session(run, [&](CliSession& session) {
        return run.flag ? sync_if_new(session, run.slug) : run_sync(session, run.slug, SyncMode::Sync);
    });
}

int verify_command(const CliInvocation& run) {
    return in_session(run, [&](CliSession& session) { return run_sync(session, run.slug, SyncMode::Verify); });
}

// Name, arguments, the forms for a line that does not fit, the usage lines, the handler.
constexpr CliCommand kCommands[] = {
    {"sync", true, "--if-new", "sync SLUG, or sync --if-new SLUG",
     "  sync SLUG   bring the playtest's folder in line with its files on the server:\n"
     "              delete stray files, check the rest, download what is missing\n"
     "  sync --if-new SLUG\n"
     "              the same, but only when the server's build is newer than the one\n"
     "              synced last (for a scheduled task: the status is 0 either way)\n",
     sync_command},
    {"verify", true, "", "verify SLUG",
     "  verify SLUG like sync, but hash every file whatever its sync cache says and\n"
     "              download the damaged ones again\n",
     verify_command},
    {"start", true, "", "start SLUG",
     "  start SLUG  sync, then start the game with the options of client.ini and show its\n"
     "              output until it ends; Ctrl+C force-stops it\n",
     start_command},
    {"login", false, "--no-browser", "login, or login --no-browser",
     "  login [--no-browser]\n"
     "              log in with Discord: prints the address of the server's login page,\n"
     "              opens it in the browser (unless --no-browser), waits for the outcome\n"
     "              and stores the session in client.ini\n",
     login_command},
    {"playtests", false, "", "playtests alone",
     "  playtests   connect once and list the playtests you may see: slug, name, state\n", playtests_command},
    {"installed", false, "", "installed alone",
     "  installed   list the installed playtests, one per line, tab-separated: slug, name,\n"
     "              build timestamp, size on disk in bytes, folder\n",
     installed_command},
    {"remove", true, "--with-saves", "remove SLUG, or remove SLUG --with-saves",
     "  remove SLUG [--with-saves]\n"
     "              remove the playtest's files and sync cache; the files it preserves\n"
     "              (saves) stay unless --with-saves\n",
     remove_command},
    {"update", false, "", "update alone",
     "  update      download the client the server offers, check its hash (and the\n"
     "              Brenmoor team's signature, when this build carries the team's key)\n"
     "              and put it in place of the client (brenmoor) beside brenmoor-cli\n",
     update_command},
};

}  // namespace

std::span<const CliCommand> cli_command_table() { return kCommands; }

void set_standard_output_is_terminal(bool terminal) { g_progress.terminal = terminal; }

void print_usage_problem(std::string_view problem) { print_line(stderr, problem); }

}  // namespace brenmoor
