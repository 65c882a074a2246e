// brenmoor-cli: the client's jobs without the window. It works in the current folder exactly
// like the window does: client.ini and the library's record live there, and each playtest in a
// folder of its own under the library ("playtests" unless client.ini or --library say otherwise).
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

namespace {

using namespace brenmoor;

constexpr const char* kUsage =
    "usage: brenmoor-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Runs the Brenmoor client's jobs in the current folder, which holds client.ini and\n"
    "library.json (as the window uses them). Each playtest has a folder of its own in\n"
    "the library, ./playtests unless client.ini's playtest_folder or --library says\n"
    "otherwise; a playtest stays where it was first synced.\n"
    "\n"
    "commands:\n"
    "  sync SLUG   bring the playtest's folder in line with its files on the server:\n"
    "              delete stray files, check the rest, download what is missing\n"
    "  sync --if-new SLUG\n"
    "              the same, but only when the server's build is newer than the one\n"
    "              synced last (for a scheduled task: the status is 0 either way)\n"
    "  verify SLUG like sync, but hash every file whatever its sync cache says and\n"
    "              download the damaged ones again\n"
    "  start SLUG  sync, then start the game with the options of client.ini and show its\n"
    "              output until it ends; Ctrl+C force-stops it\n"
    "  login [--no-browser]\n"
    "              log in with Discord: prints the address of the server's login page,\n"
    "              opens it in the browser (unless --no-browser), waits for the outcome\n"
    "              and stores the session in client.ini\n"
    "  playtests   connect once and list the playtests you may see: slug, name, state\n"
    "  installed   list the installed playtests, one per line, tab-separated: slug, name,\n"
    "              build timestamp, size on disk in bytes, folder\n"
    "  remove SLUG [--with-saves]\n"
    "              remove the playtest's files and sync cache; the files it preserves\n"
    "              (saves) stay unless --with-saves\n"
    "  update      download the client the server offers, check its hash (and the\n"
    "              Brenmoor team's signature, when this build carries the team's key)\n"
    "              and put it in place of the client (brenmoor) beside brenmoor-cli\n"
    "  --help      show this text\n"
    "\n"
    "options:\n"
    "  --limit-rate RATE\n"
    "              limit all downloads together to RATE bytes per second; K, M or G\n"
    "              after the number means KiB, MiB or GiB (20M; 0: no limit). Without\n"
    "              it the window's \"Download limit\" of client.ini applies\n"
    "  --library DIR\n"
    "              new playtests go to DIR for this run instead of the playtest folder\n"
    "              of client.ini\n"
    "\n"
    "Status lines go to standard output, the error to standard error. The exit status is\n"
    "0 on success (for start: the game ran, whatever its own exit code), 1 on failure\n"
    "and 2 for a command line that cannot be understood.\n";

constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int kInterrupted = 130;  // as a shell reports a command ended by Ctrl+C

// Status lines come from the download threads and game output from its reader threads: each
// piece is written whole, under one lock, which also guards the progress line's state.
std::mutex g_output_mutex;
ProgressPrinter g_progress;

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

// What the window's start-up does before its backend starts: the settings, the paths and the
// HTTP client.
std::optional<std::uint64_t> g_limit_rate;  // --limit-rate, in bytes per second
std::optional<std::filesystem::path> g_library;  // --library

// An older client's single folder is taken up as the window does; when client.ini names only its
// playtest, the playtest list decides (see list_playtests_or_say_why).
std::optional<std::string> g_old_folder_name;

Result<JobContext> set_up() {
    auto loaded = load_settings("client.ini");
    if (!loaded) return with_context(loaded.error(), "failed to load client.ini");
    auto located = locate_library();
    if (!located) return with_context(located.error(), "failed to locate playtest directory");
    located->root_override = g_library;
    auto http = make_http_context(share_settings(std::move(loaded).value()));
    if (!http) return http.error();
    if (g_limit_rate) set_download_limit(*http, *g_limit_rate);
    JobContext context{std::move(*http), std::move(*located), {}};
    const AdoptOutcome adopted = adopt_old_folder(context);
    if (const auto* done = std::get_if<AdoptDone>(&adopted)) print_line(stdout, done->text);
    if (const auto* named = std::get_if<AdoptNeedsList>(&adopted)) g_old_folder_name = named->name;
    return context;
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

int sync_command(const std::string& slug, SyncMode mode) {
    auto context = set_up();
    if (!context) {
        print_line(stderr, context.error().text());
        return kFailed;
    }
    StopOnInterrupt interrupt;
    context->stop = interrupt.source.get_token();
    auto synced = sync_and_remember(*context, slug, printing_report(), mode);
    if (!synced) return report_failure(*context, mode == SyncMode::Verify ? "Verify" : "Sync", synced.error());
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

int start_command(const std::string& slug) {
    auto context = set_up();
    if (!context) {
        print_line(stderr, context.error().text());
        return kFailed;
    }
    const ConsoleSink console = [](std::string text) { write_out(stdout, text); };
    std::optional<StopOnInterrupt> interrupt(std::in_place);
    context->stop = interrupt->source.get_token();
    auto started = sync_and_start(*context, slug, printing_report(), console);
    if (!started) return report_failure(*context, "Start", started.error());
    interrupt.reset();  // from here on Ctrl+C stops the game
    print_line(stdout, playtest_started_text(started->manifest.name));
    std::optional<RunningGame> game = running_game(slug, std::move(*started));
    console(wait_for_game(game));
    return 0;
}

std::string update_required_text(const std::string& server_version) {
    return "Update required: the server runs version " + server_version + "; update the client.";
}

int login_command(bool open_browser) {
    auto context = set_up();
    if (!context) {
        print_line(stderr, context.error().text());
        return kFailed;
    }
    auto [sender, receiver] = make_channel<BackendEvent>();
    LoginContext login{context->http, std::move(sender), std::make_shared<std::atomic<bool>>(false),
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

// The window's self-update of the client beside brenmoor-cli, checked the same way; the client
// runs as the new version from its next start.
int update_command() {
    auto context = set_up();
    if (!context) {
        print_line(stderr, context.error().text());
        return kFailed;
    }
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
        auto downloaded = download_signed_update(context->http, status, paths, release_update_key());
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
    if (const auto* refused = std::get_if<live::Refused>(&outcome)) {
        clear_token_if_unchanged(settings, token);
        const bool unknown_session = refused->status == 401;
        return make_error(log_in_again_text(refused->reason) +
                          (unknown_session ? " Then " + std::string(kLogInHint) + "." : std::string()));
    }
    if (const auto* outdated = std::get_if<live::Outdated>(&outcome)) {
        return make_error(update_required_text(outdated->server_version));
    }
    if (const auto* failed = std::get_if<live::Failed>(&outcome)) {
        return make_error("Cannot reach server: " + failed->error.text());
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
        if (const auto* logged_out = std::get_if<LoggedOutEvent>(server_event)) {
            clear_token_if_unchanged(settings, token);
            return make_error(log_in_again_text(logged_out->reason));
        }
        if (const auto* playtests = std::get_if<PlaytestsEvent>(server_event)) {
            close_live(socket);
            return playtests->list;
        }
    }
    close_live(socket);
    return make_error("The server sent no playtest list within 30 seconds.");
}

struct ListedPlaytests {
    JobContext context;
    std::vector<PlaytestSummary> list;
};

// The set-up and the playtest list of a command that needs both; a failure is printed.
std::optional<ListedPlaytests> list_playtests_or_say_why() {
    auto context = set_up();
    if (!context) {
        print_line(stderr, context.error().text());
        return std::nullopt;
    }
    auto list = fetch_playtest_list(*context);
    if (!list) {
        print_line(stderr, list.error().text());
        return std::nullopt;
    }
    if (g_old_folder_name) {
        print_line(stdout, adopt_old_folder_as(*context, slug_named(*list, *g_old_folder_name)).text);
    }
    return ListedPlaytests{std::move(*context), std::move(*list)};
}

int playtests_command() {
    const auto listed = list_playtests_or_say_why();
    if (!listed) return kFailed;
    print_playtest_table(listed->list);
    return 0;
}

// One line per installed playtest: slug, name, build timestamp, bytes on disk, folder.
int installed_command() {
    auto context = set_up();
    if (!context) {
        print_line(stderr, context.error().text());
        return kFailed;
    }
    // A tab in a name would start another column.
    const auto field = [](std::string text) {
        std::replace(text.begin(), text.end(), '\t', ' ');
        return text;
    };
    for (const LibraryEntry& entry : installed_playtests(*context)) {
        const InstalledPlaytest& p = entry.playtest;
        print_line(stdout, p.slug + "\t" + field(p.name) + "\t" + std::to_string(p.timestamp) + "\t" +
                               std::to_string(entry.size) + "\t" + path_text(p.folder));
    }
    return 0;
}

int remove_command(const std::string& slug, bool with_saves) {
    auto context = set_up();
    if (!context) {
        print_line(stderr, context.error().text());
        return kFailed;
    }
    auto removed = remove_playtest(*context, slug, with_saves);
    if (!removed) {
        print_line(stderr, "Removing the files failed: " + removed.error().text());
        return kFailed;
    }
    print_line(stdout, *removed);
    return 0;
}

// Syncs only when the listed build is newer than the one installed, or when the playtest is not
// installed (or its build is not known).
int sync_if_new_command(const std::string& slug) {
    const auto playtests = list_playtests_or_say_why();
    if (!playtests) return kFailed;
    const auto& list = playtests->list;
    const auto listed = std::find_if(list.begin(), list.end(), [&](const PlaytestSummary& p) { return p.slug == slug; });
    if (listed == list.end()) {
        print_line(stderr, "No playtest \"" + slug + "\" in your list.");
        return kFailed;
    }
    const auto installed = load_library(playtests->context.library.record_file());
    const InstalledPlaytest* known = find_installed(installed, slug);
    if (known && !known->saves_only && known->timestamp != 0 && listed->timestamp <= known->timestamp) {
        print_line(stdout, "Up to date: " + listed->name + " has no newer build.");
        return 0;
    }
    return sync_command(slug, SyncMode::Sync);
}

// Takes "--limit-rate RATE" out of the arguments, wherever it stands; false when RATE is
// missing or unreadable.
bool take_limit_rate(std::vector<std::string>& args) {
    const auto option = std::find(args.begin(), args.end(), "--limit-rate");
    if (option == args.end()) return true;
    if (option + 1 == args.end()) return false;
    g_limit_rate = parse_rate(*(option + 1));
    args.erase(option, option + 2);
    return g_limit_rate.has_value();
}

// Takes "--library DIR" out of the arguments, wherever it stands; false when DIR is missing.
bool take_library(std::vector<std::string>& args) {
    const auto option = std::find(args.begin(), args.end(), "--library");
    if (option == args.end()) return true;
    if (option + 1 == args.end() || (option + 1)->empty()) return false;
    g_library = path_from_utf8(*(option + 1));
    args.erase(option, option + 2);
    return true;
}

// Why the arguments are no command line that can run, in one line for before the usage.
std::string usage_problem(const std::vector<std::string>& args) {
    if (args.empty()) return "no command given";
    static constexpr std::pair<std::string_view, std::string_view> kForms[] = {
        {"sync", "sync SLUG, or sync --if-new SLUG"}, {"verify", "verify SLUG"},       {"start", "start SLUG"},
        {"login", "login, or login --no-browser"},     {"playtests", "playtests alone"}, {"update", "update alone"},
        {"installed", "installed alone"},              {"remove", "remove SLUG, or remove SLUG --with-saves"},
    };
    for (const auto& [name, form] : kForms) {
        if (args[0] == name) return std::string(name) + " takes " + std::string(form);
    }
    return "unknown command \"" + args[0] + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    g_progress.terminal = standard_output_is_terminal();
    std::vector<std::string> args = command_line_arguments(argc, argv);  // UTF-8 on every platform
    if (!args.empty()) args.erase(args.begin());
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!take_limit_rate(args)) {
        std::fputs("--limit-rate needs a rate of at least 1 byte per second (1000, 512k, 0.5M, 20M, 1.5G; 0 for no "
                   "limit)\n",
                   stderr);
        std::fputs(kUsage, stderr);
        return kUsageError;
    }
    if (!take_library(args)) {
        std::fputs("--library needs a folder\n", stderr);
        std::fputs(kUsage, stderr);
        return kUsageError;
    }
    if (args.size() == 2 && args[0] == "sync") return sync_command(args[1], SyncMode::Sync);
    if (args.size() == 3 && args[0] == "sync" && args[1] == "--if-new") return sync_if_new_command(args[2]);
    if (args.size() == 3 && args[0] == "sync" && args[2] == "--if-new") return sync_if_new_command(args[1]);
    if (args.size() == 2 && args[0] == "verify") return sync_command(args[1], SyncMode::Verify);
    if (args.size() == 2 && args[0] == "start") return start_command(args[1]);
    if (args.size() == 1 && args[0] == "login") return login_command(true);
    if (args.size() == 2 && args[0] == "login" && args[1] == "--no-browser") return login_command(false);
    if (args.size() == 1 && args[0] == "playtests") return playtests_command();
    if (args.size() == 1 && args[0] == "update") return update_command();
    if (args.size() == 1 && args[0] == "installed") return installed_command();
    if (args.size() == 2 && args[0] == "remove") return remove_command(args[1], false);
    if (args.size() == 3 && args[0] == "remove" && args[2] == "--with-saves") return remove_command(args[1], true);
    print_line(stderr, usage_problem(args));
    std::fputs(kUsage, stderr);
    return kUsageError;
}
