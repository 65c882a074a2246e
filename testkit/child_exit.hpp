// The end of a child process the test kit started (the dev server, nginx): it is given a
// generous while to end cleanly after being asked to (SIGTERM, or its standard input closed),
// then killed.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace brenmoor::harness {

// Waits for `pid` and returns its status as waitpid reports it.
inline int wait_for_exit(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace brenmoor::harness
