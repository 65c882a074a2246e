// A crash report: what the developers need after a game crashed, in one ZIP file the tester
// can attach to a bug — the console text, the exit status, the client's version, the playtest
// and build, the command line and the crash dumps the game left since it was started.
//
//   auto zip = write_crash_report(report, playtest_dir, reports_folder_beside(settings.path));
//   // reports/alpha-20261216-203000.zip
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace brenmoor {

// How the game's main process ended: an exit code, or (POSIX) the signal that ended it.
struct GameExit {
    std::optional<std::uint32_t> code;
    std::optional<int> signal;

    bool operator==(const GameExit&) const = default;
};

// A crash: a Windows exception status (0xC0000005 and the other 0xC… codes) or, on POSIX
// systems, death by a signal. A force stop is never reported as one.
bool is_crash(const GameExit& exit);

// "exit code 3221225477 (0xC0000005)", "signal 11 (SIGSEGV)".
std::string game_exit_text(const GameExit& exit);

struct CrashReport {
    std::string slug;
    std::string name;               // the manifest's name
    std::uint64_t timestamp = 0;    // the build's timestamp
    std::vector<std::string> command_line;
    std::string exit_status;        // game_exit_text
    std::int64_t started_at = 0;    // Unix seconds
    std::int64_t ended_at = 0;
    std::string console_text;       // filled in when the report is saved

    bool operator==(const CrashReport&) const = default;
};

// "reports" beside client.ini.
std::filesystem::path reports_folder_beside(const std::filesystem::path& settings_path);

// "{slug}-{YYYYMMDD-HHMMSS}.zip" (UTC, the time the game ended); characters of the slug other
// than letters, digits, '-' and '_' become '_'.
std::string report_file_name(const std::string& slug, std::int64_t ended_at);

// The files in the playtest folder that may be crash dumps: files named *.dmp, *.mdmp or *.crash
// anywhere, and every file below a folder named "Crashes", found by a walk that lists links as
// links and never follows them. Paths are relative, the walked names joined by '/' (on POSIX a
// '\\' is part of a name), sorted.
std::vector<std::string> crash_dump_candidates(const std::filesystem::path& playtest_dir);

// The candidates that are regular files written since `since` (Unix seconds), each opened
// through the folder without following a link.
std::vector<std::string> crash_dumps_since(const std::filesystem::path& playtest_dir, std::int64_t since);

// Writes the report's ZIP into `reports_dir` (created when missing) and returns its path:
// "report.txt" (status, version, playtest, build, times, command line, the dumps left out),
// "console.txt" and under "dumps/" each candidate written since the game started. A dump is
// opened once, through the playtest folder without following a link and without waiting, and
// read from that descriptor; what is not a regular file of one name then (a link swapped in, a
// FIFO, a hard link), or is past 2 GiB of dumps, is left out and named in report.txt. Entry names hold no "..", no drive
// and no '\\'. Nothing in the playtest folder is changed and nothing outside it is read.
Result<std::filesystem::path> write_crash_report(const CrashReport& report, const std::filesystem::path& playtest_dir,
                                                 const std::filesystem::path& reports_dir);
// The same with the candidates given: those of an earlier walk.
Result<std::filesystem::path> write_crash_report_of(const CrashReport& report,
                                                    const std::filesystem::path& playtest_dir,
                                                    const std::filesystem::path& reports_dir,
                                                    const std::vector<std::string>& candidates);

}  // namespace brenmoor
