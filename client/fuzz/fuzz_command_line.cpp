// Quotes a word list into a Windows command line and splits it back with the C runtime's rules
// (those of the Microsoft C runtime since 2008, as CommandLineToArgvW applies them to arguments):
// the words must come back unchanged. The input's words are separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "process/command_line.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The C runtime's splitting of the command line after the program name; the program name is
// quoted by the same rules here, and split by them too.
std::vector<std::string> split_like_the_c_runtime(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) return words;
        std::string word;
        bool quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                std::size_t backslashes = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    word.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        word += '"';
                        ++i;
                    }
                } else {
                    word.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes, "" is a literal quote (and stays inside).
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    word += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            word += c;
            ++i;
        }
        words.push_back(std::move(word));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nul = input.find('\0', start);
        words.emplace_back(input.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    check(split_like_the_c_runtime(brenmoor::windows_command_line(words)) == words);
    return 0;
}
