/*
 * Reads whole files into memory and replaces files by way of a temporary sibling. A write runs in
 * a fixed order: create the temporary file, write and sync it, copy the old file's permissions
 * onto it, rename it over the target. The target is not touched before that rename, so a failure
 * on the way only has to remove the temporary file.
 */
#include "lib/files.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace brenmoor {
namespace {

namespace fs = std::filesystem;

std::string errno_message(int err, std::string_view fallback) {
    return err != 0 ? std::generic_category().message(err) : std::string(fallback);
}

fs::path temporary_path_beside(const fs::path& path) {
    std::random_device random;
    // Two 32-bit draws fill 64 bits, printed as 16 hex digits; the 17th char of the buffer holds
    // the terminator.
    const auto suffix = (static_cast<std::uint64_t>(random()) << 32) | random();
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(suffix));
    fs::path tmp = path;
    // Appends to the file name itself, so the temporary file lands in the target's folder and the
    // rename stays within one file system. With suffix 255, "state.json" becomes
    // "state.json.00000000000000ff.tmp".
    tmp += std::string(".") + hex + ".tmp";
    return tmp;
}

std::FILE* open_for_writing(const fs::path& path) {
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

// Hands the written bytes to the disk, so that a crash after the rename cannot leave an
// empty or partial file under the final name. 0 or the errno of the failure.
int sync_to_disk(std::FILE* file) {
#ifdef _WIN32
    return ::_commit(::_fileno(file)) == 0 ? 0 : errno;
#else
    return ::fsync(::fileno(file)) == 0 ? 0 : errno;
#endif
}

// 0 when every byte reached the disk, else the errno of the first failure (EIO if unknown).
int write_and_close(std::FILE* file, std::string_view contents) {
    errno = 0;
    int err = 0;
    // The flush moves stdio's buffer to the system; the sync below covers only what the system
    // already has.
    if (std::fwrite(contents.data(), 1, contents.size(), file) != contents.size() || std::fflush(file) != 0) {
        err = errno != 0 ? errno : EIO;
    } else {
        err = sync_to_disk(file);
    }
    // Closes on every path, so the handle is released after a failed write too; an earlier error
    // wins over one from closing.
    if (std::fclose(file) != 0 && err == 0) err = errno != 0 ? errno : EIO;
    return err;
}

}  // namespace

std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path path_from_utf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

Result<std::string> read_whole_file(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return make_error("is a directory");
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("cannot open: " + errno_message(errno, "unknown error"));
    std::string data;
    // A hint only; the room after the end lets a JSON parser that wants padding read in place.
    if (const auto size = fs::file_size(path, ec); !ec) data.reserve(size + 64);
    char buffer[64 * 1024];
    // The last, short read sets the fail bit but still delivers bytes, hence the gcount test. A
    // file of 204803 bytes takes three full reads of 65536 and a fourth of 8195; the fifth gets 0
    // and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        data.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end sets only the eof and fail bits, so the bad bit tells a real read error
    // apart.
    if (in.bad()) return make_error("read failed");
    return data;
}

Status write_file_atomically(const fs::path& path, std::string_view contents) {
    const fs::path tmp = temporary_path_beside(path);
    errno = 0;
    std::FILE* file = open_for_writing(tmp);
    if (file == nullptr) return make_error("cannot create " + path_text(tmp) + ": " + errno_message(errno, "unknown error"));
    std::error_code ignored;
    if (const int err = write_and_close(file, contents); err != 0) {
        fs::remove(tmp, ignored);
        return make_error("cannot write " + path_text(tmp) + ": " + errno_message(err, "write failed"));
    }
    // Keep the permissions the user gave the file.
    std::error_code ec;
    if (const auto st = fs::status(path, ec); !ec && fs::exists(st)) fs::permissions(tmp, st.permissions(), ec);
    if (Status replaced = replace_file(tmp, path); !replaced) {
        fs::remove(tmp, ignored);
        return with_context(std::move(replaced.error()), "cannot replace the file");
    }
    return Ok{};
}

std::string system_error_text(unsigned long code) {
    std::string reason = std::system_category().message(static_cast<int>(code));
    // When nothing but trimmed characters remain, the search gives npos, and npos + 1 wraps to 0,
    // which erases the whole text.
    reason.erase(reason.find_last_not_of(" .\r\n") + 1);
    return reason;
}

Status replace_file(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Ok{};
    return make_error(system_error_text(::GetLastError()));
#else
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return make_error(ec.message());
    return Ok{};
#endif
}

}  // namespace brenmoor
