// The launch: the manifest's command line and the player's options become the game's words,
// the command is announced in the console and the game is started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "process/game_process.hpp"

namespace brenmoor {

// The player's options at the moment of the launch.
struct LaunchOptions {
    std::string user_name;  // empty: "New001"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool borderless = false;
    bool maximize = false;  // shows the window maximized; adds no word
};

// The command line split at runs of white space (no quoting: quotes and backslashes are part of
// their word), then "-borderless" when asked for, "-width" W, "-height" H and "-name" N.
// A blank command line fails with "playtest has no command line configured".
Result<std::vector<std::string>> launch_words(std::string_view command_line, const LaunchOptions& options);

// "> {words joined by single spaces}\n"
std::string launch_console_line(const std::vector<std::string>& words);

// Builds the words, writes the console line to the sink (before the program is looked up, so
// it shows the program as typed) and starts the game with the sink receiving its output.
Result<StartedProcess> launch_game(std::string_view command_line, const std::filesystem::path& playtest_dir,
                                   const LaunchOptions& options, ConsoleSink sink);

}  // namespace brenmoor
