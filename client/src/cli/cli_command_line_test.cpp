// brenmoor-cli's command line read on a table of lines, against the real command table.
#include "cli_command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenmoor {
namespace {

// Splits at spaces, and runs of spaces give no empty words. An empty line gives an empty list, but
// an empty argument cannot be written this way.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    for (const char c : line) {
        if (c == ' ') {
            if (!word.empty()) out.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no space after it to push it.
    if (!word.empty()) out.push_back(word);
    return out;
}

// "{command} {slug} {flag}" with the options, "help", or "error: {problem}".
std::string read_back(const std::string& line) {
    // Goes through the real table, so a change to a command's name, switch or forms there shows up
    // in the expected texts below.
    const ParsedCommandLine parsed = parse_command_line(cli_command_table(), words(line));
    if (std::holds_alternative<CliHelp>(parsed)) return "help";
    if (const auto* error = std::get_if<CliUsageError>(&parsed)) return "error: " + error->problem;
    const CliInvocation& run = std::get<CliInvocation>(parsed);
    // The brackets stay even when there is no slug, so "login []" shows that none was read.
    std::string out = std::string(run.command->name) + " [" + run.slug + "]" + (run.flag ? " flag" : "");
    if (run.options.limit_rate) out += " rate=" + std::to_string(*run.options.limit_rate);
    if (run.options.library) out += " library=" + run.options.library->string();
    return out;
}

TEST(CliCommandLine, EachLineReadsAsItsCommandOrSaysWhatIsWrong) {
    const struct {
        const char* line;
        const char* read;
    } cases[] = {
        {"sync alpha", "sync [alpha]"},
        {"sync --if-new alpha", "sync [alpha] flag"},
        {"sync alpha --if-new", "sync [alpha] flag"},
        {"--limit-rate 20M sync alpha", "sync [alpha] rate=20971520"},
        {"sync alpha --limit-rate 0.5M --library /mnt/big", "sync [alpha] rate=524288 library=/mnt/big"},
        {"verify alpha", "verify [alpha]"},
        {"start alpha", "start [alpha]"},
        {"login", "login []"},
        {"login --no-browser", "login [] flag"},
        {"playtests", "playtests []"},
        {"installed", "installed []"},
        {"remove alpha", "remove [alpha]"},
        {"remove alpha --with-saves", "remove [alpha] flag"},
        {"update", "update []"},
        {"--help", "help"},
        {"-h", "help"},
        {"help", "help"},
        {"", "error: no command given"},
        {"--limit-rate 1M", "error: no command given"},
        {"sink alpha", "error: unknown command \"sink\""},
        {"sync", "error: sync takes sync SLUG, or sync --if-new SLUG"},
        {"sync a b", "error: sync takes sync SLUG, or sync --if-new SLUG"},
        {"verify alpha --if-new", "error: verify takes verify SLUG"},
        {"login --yes", "error: login takes login, or login --no-browser"},
        {"playtests alpha", "error: playtests takes playtests alone"},
        {"remove --with-saves", "error: remove takes remove SLUG, or remove SLUG --with-saves"},
        {"sync alpha --limit-rate", "error: --limit-rate needs a rate of at least 1 byte per second (1000, 512k, "
                                    "0.5M, 20M, 1.5G; 0 for no limit)"},
        {"sync alpha --limit-rate fast", "error: --limit-rate needs a rate of at least 1 byte per second (1000, "
                                         "512k, 0.5M, 20M, 1.5G; 0 for no limit)"},
        {"sync alpha --library", "error: --library needs a folder"},
        {"--help sync", "error: unknown command \"--help\""},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed line tells which
    // row failed.
    for (const auto& c : cases) EXPECT_EQ(read_back(c.line), c.read) << c.line;
}

// Checks that the three parts of the usage text fit together: the head first, an entry for each
// command, then the options and the closing sentence last.
TEST(CliCommandLine, TheUsageTextNamesEveryCommandOfTheTable) {
    const std::string usage = usage_text(cli_command_table());
    EXPECT_TRUE(usage.starts_with("usage: brenmoor-cli COMMAND [ARGUMENTS]\n"));
    for (const CliCommand& command : cli_command_table()) {
        // The line break and two spaces tie the name to the start of an indented line, so a
        // mention in the middle of a sentence does not count. The first command matches too, as
        // the head ends with a line break.
        EXPECT_NE(usage.find("\n  " + std::string(command.name)), std::string::npos) << command.name;
        // usage_text adds nothing between entries; without this ending the next entry would
        // continue on the same line.
        EXPECT_TRUE(command.help.ends_with('\n')) << command.name;
    }
    EXPECT_NE(usage.find("  --limit-rate RATE\n"), std::string::npos);
    EXPECT_TRUE(usage.ends_with("and 2 for a command line that cannot be understood.\n"));
}

}  // namespace
}  // namespace brenmoor
