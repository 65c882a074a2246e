#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "os/system.hpp"

extern char** environ;

namespace brenmoor {

Result<std::filesystem::path> running_executable_path() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return make_error("cannot find the running executable: " + error.message());
    return path;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

namespace {

std::string browser_program() {
    const char* browser = std::getenv("BROWSER");
    if (browser == nullptr || *browser == '\0') return "xdg-open";
    const std::string_view list = browser;
    return std::string(list.substr(0, list.find(':')));
}

}  // namespace

namespace {

// Starts `program` with the one argument in the background and returns without waiting for it.
Status start_detached(const std::string& program, const std::string& argument) {
    // A shell starts the program in the background and ends at once, so nothing is left for us
    // to wait for; a browser that keeps running belongs to init, not to the client.
    const char* script = "command -v \"$0\" >/dev/null || exit 127; \"$0\" \"$1\" </dev/null >/dev/null 2>&1 &";
    const char* argv[] = {"sh", "-c", script, program.c_str(), argument.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    if (spawned != 0) return make_error("cannot open " + argument + ": " + std::strerror(spawned));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return make_error("cannot open " + argument + ": " + std::strerror(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        return make_error("cannot open " + argument + ": no program " + program + " to open it with");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return make_error("cannot open " + argument + ": the shell failed");
    return Ok{};
}

}  // namespace

Status open_url(const std::string& url) {
    if (Status checked = check_web_address(url); !checked) return checked;
    return start_detached(browser_program(), url);
}

Status show_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return make_error("cannot open " + folder.string() + ": not a folder");
    return start_detached("xdg-open", std::filesystem::absolute(folder).string());
}

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace brenmoor
