// brenmoor-devserver: a development server that speaks the whole server protocol from a
// folder holding state.json. Usage: see USAGE in options.hpp and devserver/README.md.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "options.hpp"
#include "server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brenmoor;
using namespace brenmoor::devserver;

// Creates a new, uniquely named folder; the caller owns it and has to delete it.
Result<fs::path> make_work_dir() {
    std::string pattern = (fs::temp_directory_path() / "brenmoor-devserver-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so the pattern must be a writable string, and
    // afterwards it holds the real path.
    if (::mkdtemp(pattern.data()) == nullptr) return make_error("cannot create a work folder in the temp directory");
    return fs::path(pattern);
}

// Exit status: 2 for bad options, 0 after printing help, 1 when the state, a client download or
// the work folder cannot be set up, otherwise whatever run_server returns.
int run(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto options = parse_options(args);
    if (!options) {
        std::fprintf(stderr, "error: %s\n%s", options.error().text().c_str(), kUsage);
        return 2;
    }
    if (options->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Server server;
    // The options are moved from here on, so later code has to read server.options.
    server.options = std::move(*options);
    server.faults.enabled = server.options.faults;
    auto state = load_state(server.options.data_dir);
    if (!state) {
        log_line("error: " + state.error().text());
        return 1;
    }
    server.state = std::move(*state);
    if (!is_loopback_host(server.options.host)) {
        log_line("warning: listening on " + server.options.host +
                 ", which other machines may reach: the login page lets anyone in as any user");
    }
    server.client_download.file = server.options.client_download;
    server.windows_client_download.file = server.options.windows_client_download;
    // Hashing at startup makes an unreadable download stop the server now rather than at the first
    // request. An empty path means none was given. The loop goes over pointers so that it works on
    // the server's own members, not on copies.
    for (DownloadHash* download : {&server.client_download, &server.windows_client_download}) {
        if (download->file.empty()) continue;
        auto hash = current_download_hash(*download);
        if (!hash) {
            log_line("error: client download: " + hash.error().text());
            return 1;
        }
    }
    // Set only when the folder was created here, so that a work folder named by the user is left
    // in place at exit.
    bool own_work_dir = false;
    if (server.options.work_dir.empty()) {
        auto dir = make_work_dir();
        if (!dir) {
            log_line("error: " + dir.error().text());
            return 1;
        }
        server.work_dir = *dir;
        own_work_dir = true;
    } else {
        server.work_dir = server.options.work_dir;
    }
    const int status = run_server(server);
    if (own_work_dir) {
        // With the error code, a folder that cannot be removed raises no filesystem exception and
        // leaves the exit status as run_server gave it.
        std::error_code ec;
        fs::remove_all(server.work_dir, ec);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // run_server joins every thread it started, so the state can go in the usual order.
    return run(argc, argv);
}
