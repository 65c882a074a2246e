#include "process/crash_report.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <system_error>

#include "build_info.hpp"
#include "lib/files.hpp"
#include "lib/strings.hpp"
#include "process/console.hpp"
#include "sync/folder_walk.hpp"
#include "sync/local_files.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;

// NTSTATUS values of severity "error" are 0xC0000000 and up: access violations, stack
// overflows, aborts (0xC0000409), heap corruption (0xC0000374) and the like.
constexpr std::uint32_t kErrorSeverity = 0xC0000000u;

// Gives nullptr for a signal not listed, which game_exit_text turns into a bare number. SIGBUS and
// SIGKILL are guarded because not every platform defines them.
const char* signal_name(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGTERM: return "SIGTERM";
#ifdef SIGBUS
        case SIGBUS: return "SIGBUS";
#endif
#ifdef SIGKILL
        case SIGKILL: return "SIGKILL";
#endif
        default: return nullptr;
    }
}

std::string two_digits(unsigned value) { return std::string(1, char('0' + value / 10 % 10)) + char('0' + value % 10); }

// "YYYYMMDD-HHMMSS" in UTC.
std::string compact_utc_time(std::int64_t unix_seconds) {
    using namespace std::chrono;
    const sys_seconds time{seconds{unix_seconds}};
    // Rounding down rather than towards zero keeps the time of day within 0 to 24 hours before
    // 1970 too: -1 becomes day -1 at 23:59:59, written "19691231-235959".
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    return std::to_string(static_cast<int>(date.year())) + two_digits(static_cast<unsigned>(date.month())) +
           two_digits(static_cast<unsigned>(date.day())) + "-" + two_digits(static_cast<unsigned>(clock.hours().count())) +
           two_digits(static_cast<unsigned>(clock.minutes().count())) +
           two_digits(static_cast<unsigned>(clock.seconds().count()));
}

bool is_dump_name(const std::string& name) {
    const std::string n = ascii_lower(name);
    return n.ends_with(".dmp") || n.ends_with(".mdmp") || n.ends_with(".crash");
}

// What the report says of a dump it left out, and why.
struct LeftOut {
    std::string name;
    std::string reason;
};

std::string report_text(const CrashReport& report, const std::vector<LeftOut>& left_out) {
    std::string command;
    for (const std::string& word : report.command_line) command += (command.empty() ? "" : " ") + word;
    std::string text = "Exit status: " + report.exit_status + "\n" + "Client version: " + std::string(CLIENT_VERSION) +
                       "\n" + "Playtest: " + report.name + " (" + report.slug + ")\n" + "Build: " +
                       std::to_string(report.timestamp) + " (" +
                       compact_utc_time(static_cast<std::int64_t>(report.timestamp)) + " UTC)\n" +
                       "Started: " + compact_utc_time(report.started_at) + " UTC\n" +
                       "Ended: " + compact_utc_time(report.ended_at) + " UTC\n" + "Command line: " + command + "\n";
    for (const LeftOut& dump : left_out) text += "Dump left out: " + dump.name + " (" + dump.reason + ")\n";
    return text;
}

struct ArchiveCloser {
    // archive_write_free also closes a file that is still open, which covers the early error
    // returns. Its result is dropped here, so write_zip closes explicitly to learn of a failure.
    void operator()(archive* a) const { archive_write_free(a); }
};
using ZipWriter = std::unique_ptr<archive, ArchiveCloser>;

Error archive_error(archive* a, const std::string& what) {
    const char* text = archive_error_string(a);
    return make_error(what + ": " + (text != nullptr ? text : "unknown libarchive error"));
}

Status open_zip(archive* a, const fs::path& path) {
    if (archive_write_set_format_zip(a) != ARCHIVE_OK) return archive_error(a, "choosing the ZIP format");
    (void)archive_write_zip_set_compression_deflate(a);
#ifdef _WIN32
    const int opened = archive_write_open_filename_w(a, path.c_str());
#else
    const int opened = archive_write_open_filename(a, path.c_str());
#endif
    if (opened != ARCHIVE_OK) return archive_error(a, "creating " + path_text(path));
    return Ok{};
}

// One entry: its header, then `write_body` writes its bytes through `put`.
template <class Body>
Status add_entry(archive* a, const std::string& name, std::uint64_t size, std::int64_t mtime, Body&& write_body) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname_utf8(entry.get(), name.c_str());
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_mtime(entry.get(), static_cast<time_t>(mtime), 0);
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return archive_error(a, "adding " + name);
    const auto put = [&](const char* data, std::size_t length) {
        return archive_write_data(a, data, length) == static_cast<la_ssize_t>(length);
    };
    if (!write_body(put)) return archive_error(a, "writing " + name);
    return Ok{};
}

Status add_text(archive* a, const std::string& name, const std::string& text, std::int64_t mtime) {
    // Empty text still gets its entry: a header of size 0 and no data call.
    return add_entry(a, name, text.size(), mtime, [&](const auto& put) { return text.empty() || put(text.data(), text.size()); });
}

// The name of a dump in the ZIP file: "dumps/" and the walked names joined by '/', each with
// '\\' and ':' made '_' (a POSIX file name may hold them; an unpacker on Windows would take them for
// a folder or a drive).
std::string zip_name_of_dump(std::string_view relative) {
    std::string name = "dumps/";
    for (const char c : relative) name += (c == '\\' || c == ':') ? '_' : c;
    return name;
}

// Copies an open dump into the ZIP from its descriptor. A dump cut short while it is read keeps
// its entry's length, the rest zeros; `note` then says so.
Status add_open_dump(archive* a, const std::string& name, const OpenPartial& dump, std::int64_t mtime,
                     std::string& note) {
    return add_entry(a, name, dump.size, mtime, [&](const auto& put) {
        std::uint64_t left = dump.size;  // a dump still growing is taken as it was when opened
        const Status read = read_open_file_pieces(dump.file, 0, dump.size, {}, [&](std::string_view piece) -> Status {
            if (!put(piece.data(), piece.size())) return make_error("the ZIP file refused the bytes");
            left -= piece.size();
            return Ok{};
        });
        if (!read) note = "cut short while it was read: the rest of its entry is zeros";
        const std::vector<char> zeros(64 * 1024, '\0');
        while (left > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            if (!put(zeros.data(), n)) return false;
            left -= n;
        }
        return true;
    });
}

// The dumps' bytes a report takes at most; the dumps past it are left out and named.
constexpr std::uint64_t kDumpBytesLimit = std::uint64_t{2} << 30;

// A candidate opened once through the playtest folder, following no link and never waiting on
// a FIFO or device: a regular file and its time of last change, or why there is none.
struct OpenedDump {
    std::optional<OpenPartial> file;
    std::int64_t mtime = 0;
    std::string problem;
};

OpenedDump open_dump(const fs::path& playtest_dir, const std::string& relative) {
    auto folder = open_parent_inside(playtest_dir, relative, false);
    if (!folder) return {std::nullopt, 0, folder.error().text()};
    OpenedDump dump{open_to_read(*folder, last_component(relative)), 0, {}};
    const std::optional<std::int64_t> mtime = dump.file ? open_file_mtime(dump.file->file) : std::nullopt;
    if (!mtime) return {std::nullopt, 0, "not a regular file that can be read"};
    dump.mtime = *mtime;
    return dump;
}

// Adds each candidate written since `since` (open_dump): only a regular file of one name is
// taken (a hard link may be a file from outside). What cannot be opened or is past the bound is
// left out and named.
Status add_dumps(archive* a, const fs::path& playtest_dir, const std::vector<std::string>& candidates,
                 std::int64_t since, std::vector<LeftOut>& left_out) {
    std::uint64_t taken = 0;
    for (const std::string& relative : candidates) {
        const std::string name = zip_name_of_dump(relative);
        const OpenedDump dump = open_dump(playtest_dir, relative);
        if (!dump.file) {
            left_out.push_back({name, dump.problem});
            continue;
        }
        if (dump.mtime < since) continue;  // older than the game's run: not its dump
        if (open_file_links(dump.file->file).value_or(0) != 1) {
            left_out.push_back({name, "a file with other names, maybe outside the playtest folder"});
            continue;
        }
        if (dump.file->size > kDumpBytesLimit - taken) {
            left_out.push_back({name, std::to_string(dump.file->size) + " bytes, past the 2 GiB a report takes of dumps"});
            continue;
        }
        std::string note;
        if (Status s = add_open_dump(a, name, *dump.file, dump.mtime, note); !s) return s;
        if (!note.empty()) left_out.push_back({name, note});
        taken += dump.file->size;
    }
    return Ok{};
}

Status write_zip(archive* a, const CrashReport& report, const fs::path& playtest_dir,
                 const std::vector<std::string>& candidates) {
    std::vector<LeftOut> left_out;
    // The game's clock and the file system's may round differently: a second of slack.
    if (Status s = add_dumps(a, playtest_dir, candidates, report.started_at - 1, left_out); !s) return s;
    if (Status s = add_text(a, "report.txt", report_text(report, left_out), report.ended_at); !s) return s;
    if (Status s = add_text(a, "console.txt", report.console_text, report.ended_at); !s) return s;
    if (archive_write_close(a) != ARCHIVE_OK) return archive_error(a, "finishing the ZIP file");
    return Ok{};
}

}  // namespace

bool is_crash(const GameExit& exit) {
    if (exit.signal) return true;
    // Both top bits must be set: 0xC0000005 masks to 0xC0000000 and counts, 0x80000003 masks to
    // 0x80000000 and does not. An absent code is no crash.
    return exit.code && (*exit.code & kErrorSeverity) == kErrorSeverity;
}

std::string game_exit_text(const GameExit& exit) {
    if (exit.signal) {
        const char* name = signal_name(*exit.signal);
        return "signal " + std::to_string(*exit.signal) + (name != nullptr ? std::string(" (") + name + ")" : "");
    }
    return exit_status_text(exit.code);
}

fs::path reports_folder_beside(const fs::path& settings_path) {
    // Made absolute first because a bare "client.ini" has an empty parent path; it then resolves
    // against the current directory.
    return fs::absolute(settings_path).parent_path() / "reports";
}

std::string report_file_name(const std::string& slug, std::int64_t ended_at) {
    std::string safe = slug.empty() ? "playtest" : slug;
    for (char& c : safe) {
        // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores. Dots and
        // separators are replaced too, which keeps the name inside the reports folder.
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!kept) c = '_';
    }
    return safe + "-" + compact_utc_time(ended_at) + ".zip";
}

std::vector<std::string> crash_dump_candidates(const fs::path& playtest_dir) {
    std::vector<std::string> dumps;
    for (LocalFile& file : scan_folder(playtest_dir).files) {
        std::string& relative = file.relative;
        const std::size_t name_at = relative.rfind('/') + 1;  // 0 at the top: rfind gives npos
        const bool in_crashes = ("/" + relative.substr(0, name_at)).find("/Crashes/") != std::string::npos;
        if (in_crashes || is_dump_name(relative.substr(name_at))) dumps.push_back(std::move(relative));
    }
    std::sort(dumps.begin(), dumps.end());
    return dumps;
}

std::vector<std::string> crash_dumps_since(const fs::path& playtest_dir, std::int64_t since) {
    std::vector<std::string> dumps;
    for (std::string& relative : crash_dump_candidates(playtest_dir)) {
        const OpenedDump dump = open_dump(playtest_dir, relative);
        if (dump.file && dump.mtime >= since) dumps.push_back(std::move(relative));
    }
    return dumps;
}

Result<fs::path> write_crash_report_of(const CrashReport& report, const fs::path& playtest_dir,
                                       const fs::path& reports_dir, const std::vector<std::string>& candidates) {
    std::error_code ec;
    fs::create_directories(reports_dir, ec);
    if (ec) return make_error("creating " + path_text(reports_dir) + ": " + ec.message());
    const fs::path target = reports_dir / report_file_name(report.slug, report.ended_at);
    fs::path partial = target;
    partial += ".part";
    Status written = [&]() -> Status {
        ZipWriter zip(archive_write_new());
        if (!zip) return make_error("libarchive could not start a ZIP file");
        if (Status opened = open_zip(zip.get(), partial); !opened) return opened;
        return write_zip(zip.get(), report, playtest_dir, candidates);
    }();
    if (written) fs::rename(partial, target, ec);
    if (!written || ec) {
        fs::remove(partial, ec);
        return written ? make_error("renaming " + path_text(partial) + ": " + ec.message())
                       : with_context(std::move(written.error()), "writing " + path_text(target));
    }
    return target;
}

Result<fs::path> write_crash_report(const CrashReport& report, const fs::path& playtest_dir, const fs::path& reports_dir) {
    return write_crash_report_of(report, playtest_dir, reports_dir, crash_dump_candidates(playtest_dir));
}

}  // namespace brenmoor
