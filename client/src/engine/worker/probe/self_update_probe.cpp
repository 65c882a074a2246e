// A stand-in for the client that updates itself, for the self-update tests. They run a copy of
// it from a scratch folder, with the dev server serving a copy of it as the client download:
//
//   self_update_probe SERVER_URL [ARGUMENTS...]
//
// Every start removes the previous update's leftovers, as the client does, and appends one line
// to "probe-runs.txt" in the working directory: its arguments, the variable BRENMOOR_PROBE_MARK
// and the files beside the executable before and after the clean-up. The first start (no such file yet) then updates itself; the restarted
// copy, started with the same arguments, finds the file and ends. A failed update prints its
// events and error to standard error and ends with status 1. The update runs as the window's
// worker runs it; with BRENMOOR_PROBE_KEY naming a PEM public key, it must be signed with it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/files.hpp"
#include "messages/channel.hpp"
#include "net/http.hpp"
#include "os/system.hpp"
#include "worker/handles.hpp"
#include "worker/self_update.hpp"
#include "worker/worker.hpp"

namespace fs = std::filesystem;
using namespace brenmoor;

namespace {

std::string files_beside(const fs::path& executable) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(executable.parent_path())) {
        names.insert(path_text(entry.path().filename()));
    }
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : " ") + name;
    return out;
}

bool append_run(const fs::path& record, std::string line) {
    line += "\n";
    std::FILE* file = std::fopen(record.c_str(), "ab");
    if (file == nullptr) return false;
    const bool written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: self_update_probe SERVER_URL [ARGUMENTS...]\n");
        return 2;
    }
    auto executable = running_executable_path();
    if (!executable) return 3;
    std::string line = "args:";
    const std::vector<std::string> arguments = command_line_arguments(argc, argv);
    for (std::size_t i = 1; i < arguments.size(); ++i) line += " [" + arguments[i] + "]";
    const char* mark = std::getenv("BRENMOOR_PROBE_MARK");
    line += std::string(" mark: ") + (mark != nullptr ? mark : "(unset)");
    line += " before: " + files_beside(*executable);
    clean_update_leftovers();
    line += " after: " + files_beside(*executable);

    const fs::path record = "probe-runs.txt";
    const bool first_start = !fs::exists(record);
    if (!append_run(record, line)) return 4;
    if (!first_start) return 0;

    auto settings = std::make_shared<SharedSettings>();
    settings->value.path = fs::path("probe-client.ini");
    settings->value.server_url = argv[1];
    auto http = make_http_context(settings);
    if (!http) return 5;
    std::optional<UpdateKey> key;
    if (const char* key_file = std::getenv("BRENMOOR_PROBE_KEY")) {
        auto pem = read_whole_file(key_file);
        if (!pem) return 6;
        key = UpdateKey{std::move(*pem)};
    }
    auto [sender, receiver] = make_channel<BackendEvent>();
    run_command(WorkerContext{sender, *http, LibraryLocation{fs::current_path(), {}}, std::make_shared<SyncStopper>(), key},
                command::SelfUpdate{});
    for (const auto& e : receiver.drain()) {
        if (const auto* status = std::get_if<event::Status>(&e)) std::fprintf(stderr, "status: %s\n", status->text.c_str());
        if (const auto* failed = std::get_if<event::UpdateFailed>(&e)) {
            std::fprintf(stderr, "update failed: %s\n", failed->error.c_str());
        }
    }
    return 1;
}
