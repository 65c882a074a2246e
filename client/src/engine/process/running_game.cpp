/*
 * Ends the watch of a running game and words the result for the status line and the console. An
 * exit by itself has its code or signal read from the process record, while the other reasons
 * terminate the game and ignore its exit status. The record is then emptied, and only a crash
 * among the games that ended by themselves adds the data for a report.
 */
#include "process/running_game.hpp"

#include <chrono>
#include <utility>

#include "process/console.hpp"

namespace brenmoor {

// The two stops return from the switch without looking at the exit; only Exited falls out of it to
// the texts that name a code or a signal.
GameEndTexts game_end_texts(const std::string& name, const std::string& program, GameEndReason reason,
                            const GameExit& exit) {
    switch (reason) {
        case GameEndReason::ForceStopped:
            return {name + ": " + program + " was force-stopped.", "==== " + program + " force-stopped ====\n"};
        case GameEndReason::ChangedOnServer:
            return {name + " changed on the server — " + program + " was stopped.",
                    "==== " + program + " stopped: " + name + " changed on the server ====\n"};
        case GameEndReason::Exited:
            break;
    }
    const std::string status = game_exit_text(exit);
    if (exit.signal) {
        return {name + ": " + program + " killed by " + status + ".", "==== " + program + " killed by " + status + " ====\n"};
    }
    return {name + ": " + program + " exited, " + status + ".", "==== " + program + " exited with " + status + " ====\n"};
}

namespace {

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The end time is taken now, when the end is noticed. The last field stays empty for the console
// text, which is not known here.
CrashReport crash_report_of(const RunningGame& game, const GameExit& exit) {
    return {game.slug, game.name, game.timestamp, game.command_line, game_exit_text(exit), game.started_at, unix_now(), {}};
}

}  // namespace

GameEndTexts end_running_game(std::optional<RunningGame>& running, GameEndReason reason) {
    // Stays empty for a forced stop, so stopping a game is never taken for a crash.
    GameExit exit;
    if (reason == GameEndReason::Exited) {
        exit = {game_exit_code(running->process), game_exit_signal(running->process)};
    } else {
        terminate_game(running->process);
    }
    // The game moves into a local before the optional is reset, so its names can still be used for
    // the texts, and its process record is destroyed on return.
    const RunningGame ended = std::move(*running);
    running.reset();
    GameEndTexts texts = game_end_texts(ended.name, ended.program, reason, exit);
    if (reason == GameEndReason::Exited && is_crash(exit)) texts.crash = crash_report_of(ended, exit);
    return texts;
}

}  // namespace brenmoor
