#include "process/running_game.hpp"

#include <utility>

#include "process/console.hpp"

namespace brenmoor {

GameEndTexts game_end_texts(const std::string& name, const std::string& program, GameEndReason reason,
                            std::optional<std::uint32_t> exit_code) {
    switch (reason) {
        case GameEndReason::ForceStopped:
            return {name + ": " + program + " was force-stopped.", "==== " + program + " force-stopped ====\n"};
        case GameEndReason::ChangedOnServer:
            return {name + " changed on the server — " + program + " was stopped.",
                    "==== " + program + " stopped: " + name + " changed on the server ====\n"};
        case GameEndReason::Exited:
            break;
    }
    const std::string status = exit_status_text(exit_code);
    return {name + ": " + program + " exited, " + status + ".", "==== " + program + " exited with " + status + " ====\n"};
}

GameEndTexts end_running_game(std::optional<RunningGame>& running, GameEndReason reason) {
    std::optional<std::uint32_t> exit_code;
    if (reason == GameEndReason::Exited) {
        exit_code = game_exit_code(running->process);
    } else {
        terminate_game(running->process);
    }
    const RunningGame ended = std::move(*running);
    running.reset();
    return game_end_texts(ended.name, ended.program, reason, exit_code);
}

}  // namespace brenmoor
