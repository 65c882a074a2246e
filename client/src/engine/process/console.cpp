/*
 * Turns output that arrives in arbitrary chunks into a bounded history of lines. Text gathers in
 * the pending line until a line feed completes it, and push_line then moves it into the ring.
 * Readers go through console_line, which maps an age-ordered index to a slot, so they need not
 * know where the ring currently starts.
 */
#include "process/console.hpp"

#include <cstdio>

namespace brenmoor {
namespace {

void push_line(ConsoleBuffer& console, std::string_view tail) {
    std::string& pending = console.pending;
    pending.append(tail);
    if (console.ring.size() < kConsoleMaxLines) {
        // Reserving the full capacity with the first line means that later growth does not
        // reallocate the ring.
        if (console.ring.capacity() == 0) console.ring.reserve(kConsoleMaxLines);
        console.ring.push_back(std::move(pending));
        // A moved-from string has unspecified content, so the pending line is explicitly made
        // empty.
        pending = std::string();
        return;
    }
    // Full: the oldest slot takes the new line. Swapping hands its storage to the pending line,
    // so a steady stream of lines reuses the same allocations.
    std::string& slot = console.ring[console.first];
    slot.swap(pending);
    pending.clear();
    // The slot just written now holds the newest line, so the one after it is the oldest; after
    // slot 19999 comes slot 0.
    console.first = (console.first + 1) % kConsoleMaxLines;
}

}  // namespace

void append_console(ConsoleBuffer& console, std::string_view text) {
    while (!text.empty()) {
        const auto feed = text.find('\n');
        if (feed == std::string_view::npos) {
            console.pending.append(text);
            return;
        }
        std::string_view piece = text.substr(0, feed);
        text.remove_prefix(feed + 1);
        // Carriage returns before the line feed go, also those that arrived in an earlier chunk.
        while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        // Only if nothing of the piece is left do the pending line's last characters touch the
        // line feed. "a\r" then "\n" gives "a", but "50%\r" then "100%\n" keeps its carriage
        // return.
        if (piece.empty()) {
            while (!console.pending.empty() && console.pending.back() == '\r') console.pending.pop_back();
        }
        push_line(console, piece);
    }
}

void clear_console(ConsoleBuffer& console) {
    console = ConsoleBuffer{};
}

std::size_t console_line_count(const ConsoleBuffer& console) {
    return console.ring.size();
}

const std::string& console_line(const ConsoleBuffer& console, std::size_t i) {
    const std::size_t size = console.ring.size();
    const std::size_t slot = console.first + i;
    // Both first and i are below size, so one subtraction is enough to wrap: in a full ring with
    // first 19999, index 1 lands in slot 0.
    return console.ring[slot < size ? slot : slot - size];
}

std::string console_text(const ConsoleBuffer& console) {
    std::string out;
    const std::size_t count = console_line_count(console);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += '\n';
        out += console_line(console, i);
    }
    if (!console.pending.empty()) {
        if (count > 0) out += '\n';
        out += console.pending;
    }
    return out;
}

std::string exit_status_text(std::optional<std::uint32_t> exit_code) {
    if (!exit_code) return "no exit code available";
    // Eight digits and the terminator; a 32-bit value needs no more.
    char hex[9] = {};
    std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(*exit_code));
    return "exit code " + std::to_string(*exit_code) + " (0x" + hex + ")";
}

}  // namespace brenmoor
