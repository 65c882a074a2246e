// The console: the game's captured output as complete lines plus one unfinished line, and the
// texts written into it when a game ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmoor {

inline constexpr std::size_t kConsoleMaxLines = 20000;

// Complete lines, oldest first, in a ring that grows up to CONSOLE_MAX_LINES slots and then
// overwrites its oldest line in place: appending never moves the lines already stored.
struct ConsoleBuffer {
    std::vector<std::string> ring;
    std::size_t first = 0;  // slot of the oldest line once the ring is full
    std::string pending;    // the unfinished last line
};

// Cuts the text after every line feed. A piece that ends in a line feed drops it and every
// carriage return before it, completes the pending line and becomes a complete line; a last
// piece without a line feed is added to the pending line. Only the newest CONSOLE_MAX_LINES
// complete lines are kept.
void append_console(ConsoleBuffer& console, std::string_view text);

void clear_console(ConsoleBuffer& console);

std::size_t console_line_count(const ConsoleBuffer& console);

// The i-th complete line, 0 being the oldest; i < console_line_count.
const std::string& console_line(const ConsoleBuffer& console, std::size_t i);

// The complete lines followed by the pending line when it is not empty, joined with line feeds.
std::string console_text(const ConsoleBuffer& console);

// "exit code {code} (0x{code as eight upper-case hex digits})", or "no exit code available".
std::string exit_status_text(std::optional<std::uint32_t> exit_code);

}  // namespace brenmoor
