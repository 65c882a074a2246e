// brenmoor-cli: the client's jobs without the window. It works in the current folder exactly
// like the window does: client.ini, sync-cache.json and the folder "playtest" live there.
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "backend/channel.hpp"
#include "backend/handles.hpp"
#include "backend/http.hpp"
#include "settings/settings.hpp"
#include "sync/playtest_dir.hpp"
#include "sync/sync_job.hpp"

namespace {

using namespace brenmoor;

constexpr const char* kUsage =
    "usage: brenmoor-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Runs the Brenmoor client's jobs in the current folder, which holds client.ini,\n"
    "sync-cache.json and the folder \"playtest\" (as the window uses them).\n"
    "\n"
    "commands:\n"
    "  sync SLUG   bring ./playtest in line with the playtest's files on the server:\n"
    "              delete stray files, check the rest, download what is missing\n"
    "  --help      show this text\n"
    "\n"
    "Status lines go to standard output, the error to standard error. The exit status is\n"
    "0 on success, 1 on failure and 2 for a command line that cannot be understood.\n";

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

void print_line(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// What the window's start-up does before its backend starts: the settings and the paths.
struct Setup {
    SettingsHandle settings;
    PlaytestPaths paths;
    HttpContext http;
};

Result<Setup> set_up() {
    auto loaded = load_settings("client.ini");
    if (!loaded) return with_context(loaded.error(), "failed to load client.ini");
    auto located = locate_playtest_paths();
    if (!located) return with_context(located.error(), "failed to locate playtest directory");
    Setup setup;
    setup.settings = std::make_shared<SharedSettings>();
    setup.settings->value = std::move(loaded).value();
    setup.paths = *located;
    auto http = make_http_context(setup.settings);
    if (!http) return http.error();
    setup.http = std::move(http).value();
    return setup;
}

// Prints every status line as it arrives while `job` runs on a thread of its own.
template <class Job>
auto run_printing_status(Job&& job) {
    auto [sender, receiver] = make_channel<BackendEvent>();
    using Outcome = decltype(job(EventSender{}));
    std::optional<Outcome> outcome;
    {
        std::jthread worker([&, events = std::move(sender)]() mutable {
            outcome.emplace(job(events));
            events = EventSender{};  // the last sender goes: the loop below ends
        });
        while (auto message = receiver.recv()) {
            if (const auto* status = std::get_if<event::Status>(&*message)) print_line(stdout, status->text);
        }
    }
    return std::move(*outcome);
}

int sync_command(const std::string& slug) {
    auto setup = set_up();
    if (!setup) {
        print_line(stderr, setup.error().text());
        return kFailed;
    }
    const auto synced = run_printing_status([&](const EventSender& events) {
        return run_sync_job(SyncJob{slug, setup->paths, setup->http, events});
    });
    if (!synced) {
        print_line(stderr, "Sync failed: " + synced.error().text());
        return kFailed;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() == 2 && args[0] == "sync") return sync_command(args[1]);
    std::fputs(kUsage, stderr);
    return kUsageError;
}
