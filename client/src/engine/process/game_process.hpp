// Starting the game and watching it: the process starter, its typed process record and the
// checks the interface makes once per frame (is it running, its exit code, force stop).
//
// On Windows the game runs inside a job object; on POSIX systems in a process group of its own,
// with the client as child subreaper so that processes the game leaves behind stay in reach.
// Either way "running" means: some process of the game's job or group is still alive.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "process/command_line.hpp"

namespace brenmoor {

// Receives the game's output as read (chunks of up to 4096 bytes turned into valid UTF-8, not
// cut at line ends). The two reader threads call it, possibly at the same time.
using ConsoleSink = std::function<void(std::string text)>;

// The operating system's side of a started game; defined per platform.
struct GameProcessOs;
struct GameProcessOsDeleter {
    void operator()(GameProcessOs* os) const;
};

// A started game. Move-only; empty once moved from. Dropping it closes the client's handles
// and joins the two output readers (output the game writes after that is not read) but leaves
// the game running.
struct GameProcess {
    std::unique_ptr<GameProcessOs, GameProcessOsDeleter> os;
};

struct StartedProcess {
    std::string program;  // the program word's file-name part, as typed
    GameProcess process;
    std::vector<std::string> words = {};  // the command line it was started with
    std::int64_t started_at = 0;          // Unix seconds
};

// Starts words[0] with the other words as arguments, in the playtest folder as working
// directory, with standard input at end-of-file and standard output and error passed to the
// sink by two reader threads. A program word that names a file in the playtest folder starts
// that file (made executable for its owner first on POSIX systems: synced files carry no
// execute permission); a word with a path separator that names no such file fails with
// "program not found in the playtest folder: {path}"; any other word goes through the system's
// search for programs. A failing system call fails with "{call}: {system message}", after
// anything already started has been ended. `maximize` asks Windows to show the game's window
// maximized.
Result<StartedProcess> start_game_process(const std::vector<std::string>& words,
                                          const std::filesystem::path& playtest_dir, bool maximize,
                                          ConsoleSink sink);

// True while any process of the game's job (Windows) or process group (POSIX) lives. Once it
// has answered false it stays false. An empty record is not running.
bool game_is_running(GameProcess& game);

// Ends every process of the game: exit code 1 on Windows, SIGKILL on POSIX systems.
void terminate_game(GameProcess& game);

// The main process's exit code; none while it runs, when the system cannot tell, and on POSIX
// systems when a signal ended it.
std::optional<std::uint32_t> game_exit_code(GameProcess& game);

// The signal that ended the main process (POSIX); none on Windows, while it runs, and when it
// exited by itself.
std::optional<int> game_exit_signal(GameProcess& game);

// Waits (up to the timeout) until game_is_running answers false; returns whether it did.
bool wait_for_game_end(GameProcess& game, std::chrono::milliseconds timeout);

// Waits (up to the timeout) until both output pipes reached end-of-file and every chunk has
// been passed to the sink; returns whether they did.
bool wait_for_output_end(GameProcess& game, std::chrono::milliseconds timeout);

// The program name shown in console lines: the part after the last '/' or '\', or the whole
// word when that part is empty.
std::string program_name(std::string_view word);

// Where the program word points: a file in the playtest folder (its full path), or nothing when
// the system's search for programs decides. Fails for a word with a path separator that names
// no file there.
Result<std::optional<std::filesystem::path>> resolve_program(std::string_view word,
                                                            const std::filesystem::path& playtest_dir);


}  // namespace brenmoor
