/*
 * Joins words into one Windows command line, quoting only those that would otherwise be split,
 * lost or misread, so the receiving program can recover them.
 */
#include "process/command_line.hpp"

#include <string_view>

namespace brenmoor {
namespace {

bool needs_quotes(std::string_view word) {
    return word.empty() || word.find_first_of(" \t\n\"") != std::string_view::npos;
}

// Backslashes are held back and counted, because their meaning depends on what follows: before a
// quote they must be doubled, elsewhere they stand for themselves.
void append_quoted(std::string& out, std::string_view word) {
    out += '"';
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubles the run and adds one backslash for the quote itself: one backslash before a
            // quote becomes three.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
}

}  // namespace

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

}  // namespace brenmoor
