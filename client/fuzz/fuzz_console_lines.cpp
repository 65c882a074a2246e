// Feeds arbitrary output to the console as the output readers do: repaired to UTF-8 chunk by
// chunk (the first byte of the input sets the chunk size), then split into lines. Checks that
// every line is valid UTF-8 without a line feed, that no line ends in a carriage return, and
// that the whole text equals the repaired input with its line endings normalised.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/strings.hpp"
#include "process/console.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const auto sequence = brenmoor::utf8_sequence_at(text);
        if (!sequence.valid) return false;
        text.remove_prefix(sequence.length);
    }
    return true;
}

// The console's text for `repaired` fed at once: every "\r*\n" becomes a line break.
std::string expected_text(std::string_view repaired) {
    std::string out;
    std::size_t carriage_returns = 0;
    for (const char c : repaired) {
        if (c == '\r') {
            ++carriage_returns;
            continue;
        }
        if (c != '\n') out.append(carriage_returns, '\r');
        carriage_returns = 0;
        out += c;
    }
    out.append(carriage_returns, '\r');
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    const std::string_view output(reinterpret_cast<const char*>(data + 1), size - 1);

    brenmoor::ConsoleBuffer console;
    std::string repaired;
    for (std::size_t at = 0; at < output.size(); at += chunk) {
        const std::string piece = brenmoor::lossy_utf8(output.substr(at, chunk));
        check(is_valid_utf8(piece));
        repaired += piece;
        brenmoor::append_console(console, piece);
    }
    for (std::size_t i = 0; i < brenmoor::console_line_count(console); ++i) {
        const std::string& line = brenmoor::console_line(console, i);
        check(line.find('\n') == std::string::npos);
        check(line.empty() || line.back() != '\r');
        check(is_valid_utf8(line));
    }
    std::string expected = expected_text(repaired);
    // A final line feed completes the last line without starting another.
    if (!expected.empty() && expected.back() == '\n' ) expected.pop_back();
    if (brenmoor::console_line_count(console) < brenmoor::kConsoleMaxLines) check(brenmoor::console_text(console) == expected);
    return 0;
}
