// The process starter on POSIX systems: the game leads a process group of its own, the client
// is a child subreaper (so processes the game leaves behind become its children and stay in the
// group's reach), standard input is /dev/null and two threads read standard output and error.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "process/game_process.hpp"
#include "process/output_readers.hpp"

extern char** environ;

namespace brenmoor {

struct GameProcessOs {
    pid_t pid = -1;            // the game's main process, also its process group's id
    bool main_reaped = false;
    int main_status = 0;       // wait status of the main process once reaped
    bool ended = false;        // the group was seen empty: its id may be reused, never signal it
    int stop_write = -1;       // closed to tell the readers to stop
    int stop_read = -1;
    OutputReaders readers;
};

namespace {

Error system_error(const char* call, int error) {
    return make_error(std::string(call) + ": " + std::strerror(error));
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

Status open_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return system_error("pipe2", errno);
    p.read = fds[0];
    p.write = fds[1];
    return Ok{};
}

// Set once, at the first launch. The subreaper keeps the processes a game leaves behind in the
// client's reach. SIGPIPE is ignored, and games inherit that: when the client (and with it the
// reading end of the output pipes) is gone, a game's writes fail instead of killing it, as they
// do on Windows.
void prepare_client_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        ::signal(SIGPIPE, SIG_IGN);
    });
}

// Synced files carry no execute permission; the owner gets it so that binaries and "#!"
// scripts start.
Status make_owner_executable(const std::filesystem::path& program) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) return system_error("stat", errno);
    if ((info.st_mode & S_IXUSR) != 0) return Ok{};
    if (::chmod(program.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0) return system_error("chmod", errno);
    return Ok{};
}

// Reaps the group's processes that are the client's children (the main process, and whatever
// the subreaper inherited), never any other child of the client.
void reap_group(GameProcessOs& os) {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-os.pid, &status, WNOHANG);
        if (pid <= 0) return;
        if (pid == os.pid) {
            os.main_reaped = true;
            os.main_status = status;
        }
    }
}

bool group_alive(const GameProcessOs& os) {
    return ::kill(-os.pid, 0) == 0 || errno == EPERM;
}

void read_output(GameProcessOs& os, int fd) {
    char buffer[kOutputChunk];
    pollfd fds[2] = {{fd, POLLIN, 0}, {os.stop_read, POLLIN, 0}};
    bool stopping = false;
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            stopping = true;
            break;
        }
        if (fds[0].revents == 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            deliver_output(os.readers, std::string_view(buffer, static_cast<std::size_t>(got)));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    // Asked to stop: pass on what the pipe already holds, without waiting for more.
    for (std::size_t drained = 0; stopping && drained < kOutputDrainLimit;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        deliver_output(os.readers, std::string_view(buffer, static_cast<std::size_t>(got)));
        drained += static_cast<std::size_t>(got);
    }
    ::close(fd);
    mark_reader_done(os.readers);
}

std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

Result<pid_t> spawn(std::vector<std::string> words, const std::optional<std::filesystem::path>& program,
                    const std::filesystem::path& playtest_dir, const Pipe& out, const Pipe& err) {
    SpawnSetup setup;
    auto* actions = &setup.actions;
    int rc = ::posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions, out.write, 1);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions, err.write, 2);
    // Descriptors some library opened without close-on-exec stay with the client.
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions, 3);
    if (rc == 0) rc = ::posix_spawn_file_actions_addchdir_np(actions, playtest_dir.c_str());
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(&setup.attributes, 0);
    if (rc == 0) rc = ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP);
    if (rc != 0) return system_error("posix_spawn_file_actions", rc);

    if (program) words.front() = program->string();
    auto argv = argv_of(words);
    pid_t pid = -1;
    if (program) {
        rc = ::posix_spawn(&pid, program->c_str(), actions, &setup.attributes, argv.data(), environ);
        if (rc != 0) return system_error("posix_spawn", rc);
    } else {
        rc = ::posix_spawnp(&pid, argv.front(), actions, &setup.attributes, argv.data(), environ);
        if (rc != 0) return system_error("posix_spawnp", rc);
    }
    return pid;
}

}  // namespace

void GameProcessOsDeleter::operator()(GameProcessOs* os) const {
    close_fd(os->stop_write);
    join_readers(os->readers);
    close_fd(os->stop_read);
    delete os;
}

Result<StartedProcess> start_game_process(const std::vector<std::string>& words,
                                          const std::filesystem::path& playtest_dir, bool /*maximize*/,
                                          ConsoleSink sink) {
    if (words.empty()) return make_error("no program to start");
    auto program = resolve_program(words.front(), playtest_dir);
    if (!program) return program.error();
    if (*program) {
        if (auto made = make_owner_executable(**program); !made) {
            return with_context(made.error(), "making " + (*program)->string() + " executable");
        }
    }

    Pipe out, err, stop;
    for (Pipe* p : {&out, &err, &stop}) {
        if (auto opened = open_pipe(*p); !opened) return opened.error();
    }
    for (const int fd : {out.read, err.read}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    prepare_client_once();
    auto pid = spawn(words, *program, playtest_dir, out, err);
    if (!pid) return pid.error();
    close_fd(out.write);
    close_fd(err.write);

    GameProcess game;
    game.os.reset(new GameProcessOs);
    GameProcessOs& os = *game.os;
    os.pid = *pid;
    os.stop_read = std::exchange(stop.read, -1);
    os.stop_write = std::exchange(stop.write, -1);
    os.readers.sink = std::move(sink);
    os.readers.reading = 2;
    const int out_fd = std::exchange(out.read, -1);
    const int err_fd = std::exchange(err.read, -1);
    os.readers.out = std::thread(read_output, std::ref(os), out_fd);
    os.readers.err = std::thread(read_output, std::ref(os), err_fd);
    return StartedProcess{program_name(words.front()), std::move(game)};
}

bool game_is_running(GameProcess& game) {
    if (!game.os || game.os->ended) return false;
    GameProcessOs& os = *game.os;
    reap_group(os);
    if (group_alive(os)) return true;
    os.ended = true;
    return false;
}

void terminate_game(GameProcess& game) {
    if (!game.os || game.os->ended) return;
    GameProcessOs& os = *game.os;
    ::kill(-os.pid, SIGKILL);
    // Killed processes whose parent was in the group reach the client (the subreaper) only
    // after their parent is gone, so the group is reaped until it is empty (a process stuck in
    // the kernel may delay its end: the wait is bounded).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (group_alive(os) && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t pid = ::waitpid(-os.pid, &status, 0);
        if (pid == os.pid) {
            os.main_reaped = true;
            os.main_status = status;
        } else if (pid < 0 && errno == ECHILD) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    os.ended = true;
}

namespace {

// The main process's wait status, once it has been reaped.
std::optional<int> main_wait_status(GameProcess& game) {
    if (!game.os) return std::nullopt;
    GameProcessOs& os = *game.os;
    if (!os.main_reaped && !os.ended) {
        int status = 0;
        if (::waitpid(os.pid, &status, WNOHANG) == os.pid) {
            os.main_reaped = true;
            os.main_status = status;
        }
    }
    if (!os.main_reaped) return std::nullopt;
    return os.main_status;
}

}  // namespace

std::optional<std::uint32_t> game_exit_code(GameProcess& game) {
    const auto status = main_wait_status(game);
    if (!status || !WIFEXITED(*status)) return std::nullopt;
    return static_cast<std::uint32_t>(WEXITSTATUS(*status));
}

std::optional<int> game_exit_signal(GameProcess& game) {
    const auto status = main_wait_status(game);
    if (!status || !WIFSIGNALED(*status)) return std::nullopt;
    return WTERMSIG(*status);
}

bool wait_for_output_end(GameProcess& game, std::chrono::milliseconds timeout) {
    if (!game.os) return true;
    return wait_readers_done(game.os->readers, timeout);
}

}  // namespace brenmoor
