// The command line's progress: redrawn in place on a terminal, thinned out into a log when piped,
// and never going back.
#include "cli_progress.hpp"

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

using Clock = ProgressPrinter::Clock;
using std::chrono::milliseconds;

// The reports are of one download of 14 files and 1400 bytes, four at a time; only the counts
// move.
Progress at(std::uint64_t done, std::uint64_t downloaded) { return {done, 14, downloaded, 1400, 4}; }

struct Step {
    int ms;              // since the start
    Progress progress;   // a progress report, unless `status` is set
    const char* status;  // a status line
    const char* out;     // what is written
};

// Plays the steps through one printer, so each result depends on the steps before it. The clock
// starts at the printer's own default last_at, so a first line at 0 ms is written because nothing
// was shown yet, not because time has passed.
std::string run(bool terminal, const std::vector<Step>& steps) {
    ProgressPrinter printer;
    printer.terminal = terminal;
    const Clock::time_point start{};
    std::string out;
    for (const Step& s : steps) {
        const std::string written = s.status ? status_output(printer, s.status)
                                             : progress_output(printer, s.progress, std::nullopt, start + milliseconds(s.ms));
        EXPECT_EQ(written, s.out) << "at " << s.ms << " ms";
        out += written;
    }
    return out + finish_output(printer);
}

// The report at 5000 ms comes exactly one interval after the line at 0 and is written. The one at
// 10250 is overdue by 250 ms, and only its unchanged text holds it back.
TEST(CliProgress, PipedALineWhenADownloadStartsEveryFewSecondsAndAtItsEnd) {
    const std::string out = run(false, {
        {0, {}, "Downloading 14 file(s), 1.4 KiB", "Downloading 14 file(s), 1.4 KiB\n"},
        {0, at(0, 0), nullptr, "Downloading 0/14 files — 0 B / 1.4 KiB (4 at a time)\n"},
        {250, at(1, 100), nullptr, ""},
        {500, at(4, 400), nullptr, ""},
        {750, at(3, 390), nullptr, ""},  // a thread's late report: older counts
        {5000, at(4, 400), nullptr, "Downloading 4/14 files — 400 B / 1.4 KiB (4 at a time)\n"},
        {5250, at(4, 400), nullptr, ""},  // the same line again
        {10250, at(4, 400), nullptr, ""},
        {10300, at(14, 1400), nullptr, "Downloading 14/14 files — 1.4 KiB / 1.4 KiB (4 at a time)\n"},
        {10310, {}, "Sync complete: Alpha", "Sync complete: Alpha\n"},
    });
    EXPECT_EQ(out.find('\r'), std::string::npos);
}

// At 50 ms the redraw is not due; at 240 it is, 120 ms after the last, but its 150 bytes are fewer
// than the 200 shown.
TEST(CliProgress, OnATerminalOneLineRedrawnInPlaceAtMostTenTimesASecond) {
    const std::string out = run(true, {
        {0, at(0, 0), nullptr, "\rDownloading 0/14 files — 0 B / 1.4 KiB (4 at a time)"},
        {50, at(1, 100), nullptr, ""},
        {120, at(2, 200), nullptr, "\rDownloading 2/14 files — 200 B / 1.4 KiB (4 at a time)"},
        {240, at(1, 150), nullptr, ""},
        {400, at(14, 1400), nullptr, "\rDownloading 14/14 files — 1.4 KiB / 1.4 KiB (4 at a time)"},
        {410, {}, "Sync complete: Alpha", "\nSync complete: Alpha\n"},
    });
    // The status line has already closed the progress line, so finish_output adds no second line
    // end.
    EXPECT_EQ(out.back(), '\n');
}

TEST(CliProgress, AShorterLineCoversTheLongerOneAndTheSpeedSitsBesideIt) {
    ProgressPrinter printer;
    printer.terminal = true;
    const Clock::time_point t{};
    const std::string first = progress_output(printer, at(1, 100), std::string("2.0 MiB/s, 3 s left"), t);
    EXPECT_EQ(first, "\rDownloading 1/14 files — 100 B / 1.4 KiB (4 at a time), 2.0 MiB/s, 3 s left");
    const std::string second = progress_output(printer, at(2, 200), std::nullopt, t + milliseconds(200));
    const std::string line = "Downloading 2/14 files — 200 B / 1.4 KiB (4 at a time)";
    // The minus one leaves out the carriage return. The two lines differ by the 21 bytes of the
    // speed text with its comma, so 21 spaces follow.
    EXPECT_EQ(second, "\r" + line + std::string(first.size() - 1 - line.size(), ' '));
    EXPECT_EQ(finish_output(printer), "\n");
    EXPECT_EQ(finish_output(printer), "");
}

}  // namespace
}  // namespace brenmoor
