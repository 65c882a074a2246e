/*
 * Reads this process's arguments back from /proc and starts another executable with them.
 * restart_as takes the list from own_command_line, puts the new program's path in its first place
 * and spawns it with the current environment; the working directory is inherited. A successful
 * spawn ends this process at once, so callers see a return only when the spawn failed.
 */
#include <signal.h>
#include <spawn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/files.hpp"
#include "worker/self_update.hpp"

extern char** environ;

namespace brenmoor {

std::vector<std::string> own_command_line() {
    auto bytes = read_whole_file("/proc/self/cmdline");
    std::vector<std::string> arguments;
    if (!bytes) return arguments;
    // Each argument ends with a NUL byte.
    std::string::size_type start = 0;
    // Empty arguments are kept: "app\0\0x\0" gives "app", "" and "x".
    while (start < bytes->size()) {
        std::string::size_type end = bytes->find('\0', start);
        if (end == std::string::npos) end = bytes->size();
        arguments.push_back(bytes->substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

Status restart_as(const std::filesystem::path& program) {
    std::vector<std::string> words = own_command_line();
    // An unreadable command line gives an empty list, and front() needs an element.
    if (words.empty()) words.emplace_back();
    words.front() = program.string();
    std::vector<char*> argv;
    // The pointers refer into `words`, which must not change until the spawn is done.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // The new process starts like one started from the shell: no signal blocked or ignored
    // because this thread or the HTTP library chose so.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) return with_context(make_error(std::strerror(spawned)), "starting the updated executable");
    // Skips destructors and atexit handlers, and leaves buffered stdio output unwritten.
    std::_Exit(0);
}

}  // namespace brenmoor
