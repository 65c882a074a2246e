// The game the player started: what the interface shows while it runs, and the process record
// that lets it watch and stop it.
#pragma once

#include <cstdint>
#include <string>

#include "process/game_process.hpp"

namespace brenmoor {

struct RunningGame {
    std::string slug;
    std::string name;                 // the manifest's name
    std::string program;              // the launched program's file name
    std::uint64_t timestamp = 0;      // the manifest's timestamp
    GameProcess process;
};

}  // namespace brenmoor
