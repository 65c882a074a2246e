#include <spawn.h>
#include <sys/wait.h>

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

Status open_url(const std::string& url) {
    if (Status checked = check_web_address(url); !checked) return checked;
    const std::string program = browser_program();
    // A shell starts the browser in the background and ends at once, so nothing is left for us
    // to wait for; a browser that keeps running belongs to init, not to the client.
    const char* script = "command -v \"$0\" >/dev/null || exit 127; \"$0\" \"$1\" </dev/null >/dev/null 2>&1 &";
    const char* argv[] = {"sh", "-c", script, program.c_str(), url.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    if (spawned != 0) return make_error("cannot open " + url + ": " + std::strerror(spawned));
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return make_error("cannot open " + url + ": " + std::strerror(errno));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        return make_error("cannot open " + url + ": no program " + program + " to open it with");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return make_error("cannot open " + url + ": the shell failed");
    return Ok{};
}

}  // namespace brenmoor
