// Runs the command-line front end in a folder as a person would (through the shell, in that
// folder) and returns its exit status and what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "harness.hpp"

namespace brenmoor::testing_support {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string cli_command(const std::filesystem::path& folder, const std::string& arguments) {
    return "cd '" + folder.string() + "' && '" BRENMOOR_CLI_PATH "' " + arguments + " >cli.out 2>cli.err";
}

// What a finished run printed, read from the files it printed to, which are then removed.
inline CliRun finish_run(const std::filesystem::path& folder, int raw) {
    CliRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, harness::read_file(folder / "cli.out"),
               harness::read_file(folder / "cli.err")};
    std::filesystem::remove(folder / "cli.out");
    std::filesystem::remove(folder / "cli.err");
    return run;
}

inline CliRun run_cli(const std::filesystem::path& folder, const std::string& arguments) {
    return finish_run(folder, std::system(cli_command(folder, arguments).c_str()));
}

}  // namespace brenmoor::testing_support
