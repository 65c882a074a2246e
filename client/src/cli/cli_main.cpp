// brenmoor-cli: the client's jobs without the window, one command a run (cli_jobs.cpp), read from
// the command line through one table of commands (cli_command_line.hpp).
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "cli_command_line.hpp"
#include "cli_jobs.hpp"
#include "os/system.hpp"

namespace {

constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv) {
    using namespace brenmoor;
    set_standard_output_is_terminal(standard_output_is_terminal());
    std::vector<std::string> args = command_line_arguments(argc, argv);  // UTF-8 on every platform
    if (!args.empty()) args.erase(args.begin());
    const std::span<const CliCommand> commands = cli_command_table();
    ParsedCommandLine parsed = parse_command_line(commands, std::move(args));
    if (const auto* run = std::get_if<CliInvocation>(&parsed)) return run->command->run(*run);
    if (std::holds_alternative<CliHelp>(parsed)) {
        std::fputs(usage_text(commands).c_str(), stdout);
        return 0;
    }
    print_usage_problem(std::get<CliUsageError>(parsed).problem);
    std::fputs(usage_text(commands).c_str(), stderr);
    return kUsageError;
}
