/*
 * Turns a configured command line and the player's options into a running game. launch_game takes
 * the words from launch_words, echoes them to the sink through launch_console_line and passes the
 * same words to start_game_process. An error at either stage goes back to the caller unchanged.
 */
#include "process/launch.hpp"

#include <chrono>

#include <utility>

#include "lib/strings.hpp"
#include "settings/user_name.hpp"

namespace brenmoor {
namespace {

bool is_space(char c) {
    return ascii_whitespace.find(c) != std::string_view::npos;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i])) ++i;
        // Trailing white space leaves start at the end of the text, so no empty word is added: " a
        // b " gives "a" and "b".
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

}  // namespace

Result<std::vector<std::string>> launch_words(std::string_view command_line, const LaunchOptions& options) {
    std::vector<std::string> words = split_words(command_line);
    if (words.empty()) return make_error("playtest has no command line configured");
    if (options.borderless) words.emplace_back("-borderless");
    words.emplace_back("-width");
    words.push_back(std::to_string(options.width));
    words.emplace_back("-height");
    words.push_back(std::to_string(options.height));
    words.emplace_back("-name");
    words.push_back(username_or_default(options.user_name));
    return words;
}

std::string launch_console_line(const std::vector<std::string>& words) {
    std::string line = ">";
    for (const auto& word : words) {
        line += ' ';
        line += word;
    }
    line += '\n';
    return line;
}

Result<StartedProcess> launch_game(std::string_view command_line, const std::filesystem::path& playtest_dir,
                                   const LaunchOptions& options, ConsoleSink sink) {
    auto words = launch_words(command_line, options);
    if (!words) return words.error();
    // The sink is called here while this function still owns it; the start below moves it away.
    if (sink) sink(launch_console_line(*words));
    // The clock is read before the start, so started_at does not include the time the start itself
    // takes.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    auto started = start_game_process(*words, playtest_dir, options.maximize, std::move(sink));
    if (!started) return started.error();
    // The words can be moved out only now, because the start above still needed them.
    started->words = std::move(*words);
    started->started_at = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return started;
}

}  // namespace brenmoor
