/*
 * Checks the console buffer through its public functions: how chunks are cut into lines, which
 * lines survive once the ring is full, and what the joined text looks like. The expected values
 * are written out or computed from line numbers, so a wrong slot shows up as a wrong number. The
 * exit code texts are checked at the end.
 */
#include "process/console.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenmoor {
namespace {

using ::testing::ElementsAreArray;

// Reads the lines through the accessors and not from the ring, so the result is in age order
// wherever the ring starts.
std::vector<std::string> lines_of(const ConsoleBuffer& console) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < console_line_count(console); ++i) lines.push_back(console_line(console, i));
    return lines;
}

TEST(AppendConsole, LineRules) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        std::string pending;
    };
    const std::vector<Case> cases = {
        {"nothing", {""}, {}, ""},
        {"partial only", {"abc"}, {}, "abc"},
        {"one line", {"abc\n"}, {"abc"}, ""},
        {"empty lines", {"\n\n"}, {"", ""}, ""},
        {"crlf", {"a\r\nb\r\n"}, {"a", "b"}, ""},
        {"carriage returns before the feed all go", {"a\r\r\nb"}, {"a"}, "b"},
        {"carriage return inside a line stays", {"50%\r100%\n"}, {"50%\r100%"}, ""},
        {"carriage return without feed stays pending", {"a\r"}, {}, "a\r"},
        {"chunk completes the pending line", {"hel", "lo\nwor", "ld"}, {"hello"}, "world"},
        {"crlf split across chunks", {"a\r", "\nb"}, {"a"}, "b"},
        {"carriage returns split across chunks", {"a\r", "\r", "\n"}, {"a"}, ""},
        {"other stream completes the line", {"out ", "err\n"}, {"out err"}, ""},
    };
    for (const auto& c : cases) {
        // Each case starts with a fresh buffer, while the chunks within a case share one; that is
        // what lets a line or its carriage returns span several calls.
        ConsoleBuffer console;
        for (const auto& chunk : c.chunks) append_console(console, chunk);
        EXPECT_THAT(lines_of(console), ElementsAreArray(c.lines)) << c.name;
        EXPECT_EQ(console.pending, c.pending) << c.name;
    }
}

TEST(AppendConsole, KeepsTheNewestLinesAcrossManyWraps) {
    ConsoleBuffer console;
    std::string text;
    for (int i = 0; i < 20001; ++i) text += "line " + std::to_string(i) + "\n";
    append_console(console, text);
    ASSERT_EQ(console_line_count(console), 20000u);
    EXPECT_EQ(console_line(console, 0), "line 1");
    EXPECT_EQ(console_line(console, 19999), "line 20000");

    // Far past the limit, one line per call, ending in the middle of the ring.
    for (int i = 20001; i < 65432; ++i) append_console(console, "line " + std::to_string(i) + "\n");
    ASSERT_EQ(console_line_count(console), kConsoleMaxLines);
    for (std::size_t i = 0; i < kConsoleMaxLines; i += 997) {
        EXPECT_EQ(console_line(console, i), "line " + std::to_string(65432 - 20000 + i));
    }
    EXPECT_EQ(console_line(console, 19999), "line 65431");
    EXPECT_EQ(console.pending, "");
}

TEST(AppendConsole, TextForCopyingAndClearing) {
    ConsoleBuffer console;
    EXPECT_EQ(console_text(console), "");
    append_console(console, "partial");
    EXPECT_EQ(console_text(console), "partial");
    // The leading line feed completes "partial" from the call before. The joined text has no line
    // feed at its end, because the pending line is empty again.
    append_console(console, "\nsecond\n");
    EXPECT_EQ(console_text(console), "partial\nsecond");
    append_console(console, "third");
    EXPECT_EQ(console_text(console), "partial\nsecond\nthird");
    // Clearing must drop the unfinished "third" as well as the complete lines.
    clear_console(console);
    EXPECT_EQ(console_line_count(console), 0u);
    EXPECT_EQ(console_text(console), "");
}

TEST(ExitStatusText, DecimalAndEightUpperCaseHexDigits) {
    EXPECT_EQ(exit_status_text(0u), "exit code 0 (0x00000000)");
    EXPECT_EQ(exit_status_text(1u), "exit code 1 (0x00000001)");
    EXPECT_EQ(exit_status_text(255u), "exit code 255 (0x000000FF)");
    // This value and the next exceed the largest signed 32-bit number, 2147483647, so they would
    // come out negative if the code were printed as signed.
    EXPECT_EQ(exit_status_text(3221225477u), "exit code 3221225477 (0xC0000005)");
    EXPECT_EQ(exit_status_text(4294967295u), "exit code 4294967295 (0xFFFFFFFF)");
    EXPECT_EQ(exit_status_text(std::nullopt), "no exit code available");
}

}  // namespace
}  // namespace brenmoor
