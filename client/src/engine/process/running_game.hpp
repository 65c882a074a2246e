// The game the player started: what the front ends show while it runs, the process record that
// lets them watch and stop it, and the one way its watch ends, with the texts each end gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "process/crash_report.hpp"
#include "process/game_process.hpp"

namespace brenmoor {

struct RunningGame {
    std::string slug;
    std::string name;                 // the manifest's name
    std::string program;              // the launched program's file name
    std::uint64_t timestamp = 0;      // the manifest's timestamp
    GameProcess process;
    std::vector<std::string> command_line = {};
    std::int64_t started_at = 0;      // Unix seconds
};

enum class GameEndReason {
    Exited,           // its last process ended by itself
    ForceStopped,     // the player stopped it
    ChangedOnServer,  // its playtest was unlisted or rebuilt while it ran
};

// The status line and the console line (with its line feed) of a game's end:
//   Exited:          "{name}: {program} exited, {exit status}."
//                    "==== {program} exited with {exit status} ===="
//     by a signal:   "{name}: {program} killed by signal {n} ({SIGNAME})."
//                    "==== {program} killed by signal {n} ({SIGNAME}) ===="
//   ForceStopped:    "{name}: {program} was force-stopped."   "==== {program} force-stopped ===="
//   ChangedOnServer: "{name} changed on the server — {program} was stopped."
//                    "==== {program} stopped: {name} changed on the server ===="
struct GameEndTexts {
    std::string status;
    std::string console;
    // A game that crashed: what its report will hold, but the console text.
    std::optional<CrashReport> crash = std::nullopt;
};
GameEndTexts game_end_texts(const std::string& name, const std::string& program, GameEndReason reason,
                            const GameExit& exit = {});

// Ends the watch of `running` (which must hold a game) for `reason` and forgets it: a force
// stop or a change on the server ends the game and everything it started first; an exit reads
// the exit code. Its handles are closed before this returns.
GameEndTexts end_running_game(std::optional<RunningGame>& running, GameEndReason reason);

}  // namespace brenmoor
