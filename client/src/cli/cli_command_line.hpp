// brenmoor-cli's command line read into a value: one table of commands (name, arguments, usage
// lines, handler) gives both the dispatch and --help; the options that apply to every command
// ride along in the value, wherever they stood.
//
//   const ParsedCommandLine parsed = parse_command_line(cli_command_table(), args);
//   if (const auto* run = std::get_if<CliInvocation>(&parsed)) return run->command->run(*run);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brenmoor {

// What applies to every command.
struct CliOptions {
    std::optional<std::uint64_t> limit_rate;       // --limit-rate RATE, bytes per second
    std::optional<std::filesystem::path> library;  // --library DIR
    bool operator==(const CliOptions&) const = default;
};

struct CliCommand;

// One command to run, as the line asked for it.
struct CliInvocation {
    const CliCommand* command = nullptr;
    std::string slug;   // for a command that takes one
    bool flag = false;  // its switch was given
    CliOptions options;
};

// A command of the table. `flag` is the one switch it takes, anywhere after its name ("" for
// none); `forms` says how it is written, for the line before the usage text; `help` is its part of
// the usage text, line ends included.
struct CliCommand {
    std::string_view name;
    bool takes_slug = false;
    std::string_view flag;
    std::string_view forms;
    std::string_view help;
    int (*run)(const CliInvocation&) = nullptr;
};

struct CliHelp {};
// Why the line cannot run, in one line for before the usage text.
struct CliUsageError {
    std::string problem;
};
using ParsedCommandLine = std::variant<CliInvocation, CliHelp, CliUsageError>;

// The arguments after the program's name. "--help", "-h" or "help" alone asks for the usage
// text; "--limit-rate RATE" and "--library DIR" are taken out wherever they stand.
ParsedCommandLine parse_command_line(std::span<const CliCommand> commands, std::vector<std::string> args);

// The usage text: what the program does, every command's help in table order, the options.
std::string usage_text(std::span<const CliCommand> commands);

// The commands of brenmoor-cli (cli_jobs.cpp).
std::span<const CliCommand> cli_command_table();

}  // namespace brenmoor
