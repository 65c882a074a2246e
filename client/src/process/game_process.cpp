// The platform-independent parts of the process starter: program names and resolution, the
// Windows command-line quoting, the output readers' hand-over and the bounded waits.
#include "process/game_process.hpp"

#include <thread>
#include <system_error>

#include "lib/files.hpp"
#include "lib/strings.hpp"
#include "process/output_readers.hpp"

namespace brenmoor {
namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// An empty word is quoted too, since bare it would vanish from the command line.
bool needs_quotes(std::string_view word) {
    return word.empty() || word.find_first_of(" \t\n\"") != std::string_view::npos;
}

// Backslashes are held back until the next character is known, because Windows parsing treats them
// as escapes only ahead of a quote. One backslash before a quote in the word becomes 1 * 2 + 1 =
// 3, then the quote; before a letter it stays one.
void append_quoted(std::string& out, std::string_view word) {
    out += '"';
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Doubled so that a word ending in a backslash does not escape the closing quote.
    out.append(backslashes * 2, '\\');
    out += '"';
}

}  // namespace

// "bin/game" gives "game"; a word that ends in a separator, such as "bin/", comes back whole.
std::string program_name(std::string_view word) {
    std::size_t start = word.size();
    while (start > 0 && !is_separator(word[start - 1])) --start;
    if (start == word.size()) return std::string(word);
    return std::string(word.substr(start));
}

Result<std::optional<std::filesystem::path>> resolve_program(std::string_view word,
                                                            const std::filesystem::path& playtest_dir) {
    namespace fs = std::filesystem;
    const fs::path candidate = playtest_dir / path_from_utf8(word);
    std::error_code ec;
    if (fs::exists(candidate, ec) && !fs::is_directory(candidate, ec)) {
        fs::path full = fs::absolute(candidate, ec).lexically_normal();
        return std::optional<fs::path>(ec ? candidate : full);
    }
    // A word with a separator names a definite place, so a miss is an error. A bare name yields an
    // empty optional instead, leaving the decision to the caller.
    if (word.find_first_of("/\\") != std::string_view::npos) {
        return make_error("program not found in the playtest folder: " + path_text(candidate));
    }
    return std::optional<fs::path>();
}

std::string windows_command_line(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        if (needs_quotes(words[i])) {
            append_quoted(out, words[i]);
        } else {
            out += words[i];
        }
    }
    return out;
}

void deliver_output(const OutputReaders& readers, std::string_view bytes) {
    if (readers.sink) readers.sink(lossy_utf8(bytes));
}

// The count changes under the mutex so that wait_readers_done cannot miss the wake-up between
// testing it and going to sleep.
void mark_reader_done(OutputReaders& readers) {
    {
        std::lock_guard lock(readers.mutex);
        --readers.reading;
    }
    readers.ended.notify_all();
}

bool wait_readers_done(OutputReaders& readers, std::chrono::milliseconds timeout) {
    std::unique_lock lock(readers.mutex);
    return readers.ended.wait_for(lock, timeout, [&] { return readers.reading <= 0; });
}

// Blocks without a time limit, unlike wait_readers_done; the joinable checks allow for readers
// that were never started or are already joined.
void join_readers(OutputReaders& readers) {
    if (readers.out.joinable()) readers.out.join();
    if (readers.err.joinable()) readers.err.join();
}

// Polls every 5 ms, looking at the game before the deadline, so even a zero timeout gets one
// check.
bool wait_for_game_end(GameProcess& game, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (game_is_running(game)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace brenmoor
