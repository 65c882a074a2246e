/*
 * Decides whether a game's end was a crash and packs what is known about it into a ZIP file
 * through libarchive. write_crash_report drives the writing: it lists the dumps, fills an archive
 * under a temporary ".part" name and renames it once it has closed without error. The helpers
 * share one archive handle and need a fixed order: format and open first, then a header and its
 * bytes for each entry, then close. The first Status that fails skips the remaining steps and
 * reaches the caller with added context.
 */
#include "process/crash_report.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include "build_info.hpp"
#include "lib/files.hpp"
#include "lib/strings.hpp"
#include "process/console.hpp"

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

// Yields 0 when the time cannot be read, so such a file counts as written at the start of 1970 and
// crash_dumps_since drops it for any later `since`. Fractions of a second are cut off.
std::int64_t unix_mtime(const fs::path& file) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return 0;
    const auto system = std::chrono::file_clock::to_sys(written);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

std::string report_text(const CrashReport& report) {
    std::string command;
    for (const std::string& word : report.command_line) command += (command.empty() ? "" : " ") + word;
    return "Exit status: " + report.exit_status + "\n" + "Client version: " + std::string(CLIENT_VERSION) + "\n" +
           "Playtest: " + report.name + " (" + report.slug + ")\n" +
           "Build: " + std::to_string(report.timestamp) + " (" + compact_utc_time(static_cast<std::int64_t>(report.timestamp)) +
           " UTC)\n" + "Started: " + compact_utc_time(report.started_at) + " UTC\n" +
           "Ended: " + compact_utc_time(report.ended_at) + " UTC\n" + "Command line: " + command + "\n";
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

Status add_file(archive* a, const std::string& name, const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    // Read once and used for both the header and the copy loop, so the two agree even if the file
    // grows meanwhile.
    const std::uintmax_t size = fs::file_size(file, ec);
    if (!in || ec) return make_error("reading " + path_text(file) + ": cannot open it");
    return add_entry(a, name, size, unix_mtime(file), [&](const auto& put) {
        std::vector<char> buffer(64 * 1024);
        std::uint64_t left = size;  // a dump still growing is taken as it was when listed
        // Asks for no more than what is left, so a read fails only when the file has become
        // shorter or cannot be read. 200,000 bytes take three reads of 65,536 and one of 3,392.
        while (left > 0 && in.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size())))) {
            if (!put(buffer.data(), static_cast<std::size_t>(in.gcount()))) return false;
            left -= static_cast<std::uint64_t>(in.gcount());
        }
        return left == 0;
    });
}

Status write_zip(archive* a, const CrashReport& report, const fs::path& playtest_dir, const std::vector<std::string>& dumps) {
    if (Status s = add_text(a, "report.txt", report_text(report), report.ended_at); !s) return s;
    if (Status s = add_text(a, "console.txt", report.console_text, report.ended_at); !s) return s;
    for (const std::string& dump : dumps) {
        if (Status s = add_file(a, "dumps/" + dump, playtest_dir / path_from_utf8(dump)); !s) return s;
    }
    // A ZIP's central directory is written on closing, so an error here means an incomplete
    // archive and must be seen before the rename.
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

std::vector<std::string> crash_dumps_since(const fs::path& playtest_dir, std::int64_t since) {
    std::vector<std::string> dumps;
    std::error_code ec;
    fs::recursive_directory_iterator it(playtest_dir, fs::directory_options::skip_permission_denied, ec);
    // A missing folder sets `ec`, so the loop is skipped and the list is empty; an error while
    // stepping ends the walk and keeps what was found.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        const fs::path relative = it->path().lexically_relative(playtest_dir);
        bool in_crashes = false;
        // Looks only at the folders above the file, at any depth and case-sensitively; a file
        // itself named "Crashes" does not match.
        for (const fs::path& part : relative.parent_path()) in_crashes |= part == "Crashes";
        if (!in_crashes && !is_dump_name(path_text(relative.filename()))) continue;
        if (unix_mtime(it->path()) < since) continue;
        std::string text = path_text(relative);
        std::replace(text.begin(), text.end(), '\\', '/');
        dumps.push_back(std::move(text));
    }
    std::sort(dumps.begin(), dumps.end());
    return dumps;
}

Result<fs::path> write_crash_report(const CrashReport& report, const fs::path& playtest_dir, const fs::path& reports_dir) {
    std::error_code ec;
    fs::create_directories(reports_dir, ec);
    if (ec) return make_error("creating " + path_text(reports_dir) + ": " + ec.message());
    const fs::path target = reports_dir / report_file_name(report.slug, report.ended_at);
    fs::path partial = target;
    partial += ".part";
    // The game's clock and the file system's may round differently: a second of slack.
    const std::vector<std::string> dumps = crash_dumps_since(playtest_dir, report.started_at - 1);
    // The lambda's scope frees the writer on every return, before the partial file is renamed or
    // removed; Windows can refuse both while the file is open.
    Status written = [&]() -> Status {
        ZipWriter zip(archive_write_new());
        if (!zip) return make_error("libarchive could not start a ZIP file");
        if (Status opened = open_zip(zip.get(), partial); !opened) return opened;
        return write_zip(zip.get(), report, playtest_dir, dumps);
    }();
    // `ec` is still clear from the check above, so afterwards it tells of the rename alone. An
    // existing report of the same name is replaced.
    if (written) fs::rename(partial, target, ec);
    if (!written || ec) {
        fs::remove(partial, ec);
        return written ? make_error("renaming " + path_text(partial) + ": " + ec.message())
                       : with_context(std::move(written.error()), "writing " + path_text(target));
    }
    return target;
}

}  // namespace brenmoor
