// The game the player started: what the interface shows while it runs, and the handles that
// let it watch and stop it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace brenmoor {

// Owns the launched game's operating-system handles (process and job). The launcher decides
// what it holds and how it is closed; everyone else only moves it around.
using GameProcessHandle = std::unique_ptr<void, void (*)(void*)>;

struct RunningGame {
    std::string slug;
    std::string name;                 // the manifest's name
    std::string program;              // the launched program's file name
    std::uint64_t timestamp = 0;      // the manifest's timestamp
    GameProcessHandle process{nullptr, nullptr};
};

}  // namespace brenmoor
