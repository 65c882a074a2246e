// Appending game output to the console buffer: 1 GiB (or SIZE_MIB) of synthetic log lines in
// 4 KiB chunks, as the output readers deliver them. Usage:
//   bench_console append [SIZE_MIB]  time append_console alone, then lossy_utf8 + append_console
//   bench_console emit [SIZE_MIB]    write the same bytes to standard output (for comparing with
//                                    `tail -n 20000`, which keeps the same number of lines)
// Peak memory comes from /usr/bin/time -v (scripts/bench-console.sh).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/strings.hpp"
#include "process/console.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kPatternBytes = 16u << 20;  // a multiple of kChunk

// Lines like a game engine's log: a time stamp, a channel, a message of 10 to 200 bytes; every
// eighth ends in CR LF, every sixty-fourth is empty.
std::string make_pattern() {
    std::string out;
    out.reserve(kPatternBytes + 512);
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    static const char* channels[] = {"Render", "Audio", "Net", "Physics", "Script", "Asset"};
    for (std::uint64_t n = 0; out.size() < kPatternBytes; ++n) {
        if (n % 64 == 63) {
            out += '\n';
            continue;
        }
        char head[64];
        std::snprintf(head, sizeof head, "[%02u:%02u:%02u.%03u] %s: ", unsigned(n / 3600000 % 24),
                      unsigned(n / 60000 % 60), unsigned(n / 1000 % 60), unsigned(n % 1000),
                      channels[next() % 6]);
        out += head;
        const std::size_t length = 10 + next() % 191;
        for (std::size_t i = 0; i < length; ++i) out += static_cast<char>('a' + next() % 26);
        out += (n % 8 == 7) ? "\r\n" : "\n";
    }
    out.resize(kPatternBytes);
    return out;
}

std::size_t console_bytes(const brenmoor::ConsoleBuffer& console) {
    std::size_t bytes = console.ring.capacity() * sizeof(std::string) + console.pending.capacity();
    for (const auto& line : console.ring) bytes += line.capacity() > 15 ? line.capacity() + 1 : 0;
    return bytes;
}

template <class Append>
void run(const char* name, const std::string& pattern, std::uint64_t total, Append append) {
    brenmoor::ConsoleBuffer console;
    const auto start = Clock::now();
    std::uint64_t offset = 0;
    for (std::uint64_t done = 0; done < total; done += kChunk) {
        append(console, std::string_view(pattern).substr(offset, kChunk));
        offset = (offset + kChunk) % pattern.size();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double mib = static_cast<double>(total) / (1024.0 * 1024.0);
    std::printf("%-28s %8.0f MiB in %6.3f s  %8.1f MiB/s  lines kept %zu, console %.1f MiB\n", name, mib,
                seconds, mib / seconds, brenmoor::console_line_count(console),
                static_cast<double>(console_bytes(console)) / (1024.0 * 1024.0));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::uint64_t size_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const std::uint64_t total = size_mib << 20;
    if (mode != "append" && mode != "emit") {
        std::fprintf(stderr, "usage: bench_console append|emit [SIZE_MIB]\n");
        return 2;
    }
    const std::string pattern = make_pattern();

    if (mode == "emit") {
        std::uint64_t offset = 0;
        for (std::uint64_t done = 0; done < total; done += kChunk) {
            for (std::size_t put = 0; put < kChunk;) {
                const ssize_t n = ::write(1, pattern.data() + offset + put, kChunk - put);
                if (n <= 0) return 1;
                put += static_cast<std::size_t>(n);
            }
            offset = (offset + kChunk) % pattern.size();
        }
        return 0;
    }

    run("append_console", pattern, total,
        [](brenmoor::ConsoleBuffer& c, std::string_view chunk) { brenmoor::append_console(c, chunk); });
    run("lossy_utf8 + append_console", pattern, total, [](brenmoor::ConsoleBuffer& c, std::string_view chunk) {
        brenmoor::append_console(c, brenmoor::lossy_utf8(chunk));
    });
    return 0;
}
