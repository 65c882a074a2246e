/*
 * Turns the argument list into one of three values: a command to run, a request for help or a
 * one-line problem. The shared options are cut out of the list first, so the next word is the
 * command's name and the rest is matched against that command's row in the table. Nothing is
 * printed or run here; the caller acts on the value. The usage text is built from the same table.
 */
#include "cli_command_line.hpp"

#include <algorithm>

#include "lib/files.hpp"
#include "lib/strings.hpp"
#include "net/rate_limit.hpp"

namespace brenmoor {

namespace {

// Ends with the "commands:" heading, since usage_text puts the table's help texts directly after
// it.
constexpr std::string_view kUsageHead =
    "usage: brenmoor-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Runs the Brenmoor client's jobs in the current folder, which holds client.ini and\n"
    "library.json (as the window uses them). Each playtest has a folder of its own in\n"
    "the library, ./playtests unless client.ini's playtest_folder or --library says\n"
    "otherwise; a playtest stays where it was first synced.\n"
    "\n"
    "commands:\n";

constexpr std::string_view kUsageTail =
    "  --help      show this text\n"
    "\n"
    "options:\n"
    "  --limit-rate RATE\n"
    "              limit all downloads together to RATE bytes per second; K, M or G\n"
    "              after the number means KiB, MiB or GiB (20M; 0: no limit). Without\n"
    "              it the window's \"Download limit\" of client.ini applies\n"
    "  --library DIR\n"
    "              new playtests go to DIR for this run instead of the playtest folder\n"
    "              of client.ini\n"
    "\n"
    "Status lines go to standard output, the error to standard error. The exit status is\n"
    "0 on success (for start: the game ran, whatever its own exit code), 1 on failure\n"
    "and 2 for a command line that cannot be understood.\n";

constexpr std::string_view kLimitRateProblem =
    "--limit-rate needs a rate of at least 1 byte per second (1000, 512k, 0.5M, 20M, 1.5G; 0 for no limit)";

// Takes "{name} VALUE" out of the arguments; none when absent, an empty value when VALUE is.
std::optional<std::string> take_option(std::vector<std::string>& args, std::string_view name) {
    // Only the first occurrence is taken; a repeated option stays in the list and is then read as
    // an ordinary argument.
    const auto option = std::find(args.begin(), args.end(), name);
    if (option == args.end()) return std::nullopt;
    if (option + 1 == args.end()) {
        args.erase(option);
        return std::string();
    }
    // The value is moved out before the erase, which invalidates the iterator.
    std::string value = std::move(*(option + 1));
    args.erase(option, option + 2);
    return value;
}

// The options, or why one cannot be read.
std::variant<CliOptions, CliUsageError> take_options(std::vector<std::string>& args) {
    CliOptions options;
    if (const auto rate = take_option(args, "--limit-rate")) {
        // Zero is a rate too: the check below asks whether a rate was read, so "0" passes and is
        // kept as a set option, unlike an absent one.
        options.limit_rate = parse_rate(*rate);
        if (!options.limit_rate) return CliUsageError{std::string(kLimitRateProblem)};
    }
    if (const auto library = take_option(args, "--library")) {
        if (library->empty()) return CliUsageError{"--library needs a folder"};
        options.library = path_from_utf8(*library);
    }
    return options;
}

// The command's arguments after its name: its switch anywhere, then the slug it takes, if any.
std::optional<CliInvocation> match(const CliCommand& command, std::vector<std::string> rest) {
    // The result points at the caller's table entry, so the table must outlive it.
    CliInvocation run{&command, {}, false, {}};
    // Without this test an empty argument would match the empty flag of a command that has no
    // switch.
    if (!command.flag.empty()) {
        const auto flag = std::find(rest.begin(), rest.end(), command.flag);
        if (flag != rest.end()) {
            run.flag = true;
            rest.erase(flag);
        }
    }
    // Leftovers fail the count as well: "verify alpha --if-new" keeps two words because verify has
    // no switch, and it may have only one.
    if (rest.size() != (command.takes_slug ? 1u : 0u)) return std::nullopt;
    if (command.takes_slug) run.slug = std::move(rest[0]);
    return run;
}

}  // namespace

// Help is recognised before the options are removed and only as the sole argument, so "--help
// sync" goes on to the command lookup and is an unknown command.
ParsedCommandLine parse_command_line(std::span<const CliCommand> commands, std::vector<std::string> args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) return CliHelp{};
    auto options = take_options(args);
    if (auto* problem = std::get_if<CliUsageError>(&options)) return std::move(*problem);
    // Checked after the options are gone: "--limit-rate 1M" alone ends up here, and args[0] below
    // needs an element.
    if (args.empty()) return CliUsageError{"no command given"};
    const auto command = std::find_if(commands.begin(), commands.end(), [&](const CliCommand& c) { return c.name == args[0]; });
    if (command == commands.end()) return CliUsageError{"unknown command \"" + args[0] + "\""};
    auto run = match(*command, std::vector<std::string>(args.begin() + 1, args.end()));
    if (!run) return CliUsageError{std::string(command->name) + " takes " + std::string(command->forms)};
    run->options = std::get<CliOptions>(std::move(options));
    return std::move(*run);
}

std::string usage_text(std::span<const CliCommand> commands) {
    std::string text(kUsageHead);
    // Joined without separators, so each help text has to bring its own final line break.
    for (const CliCommand& command : commands) text += command.help;
    return text += kUsageTail;
}

}  // namespace brenmoor
