// Whole files, read and written safely: a file is read into memory in one call, and replaced so
// that readers always see either the old file or the new one, never a mix.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace brenmoor {

// The path as UTF-8, for messages (path::string() may not represent it on Windows).
std::string path_text(const std::filesystem::path& path);
// A UTF-8 text as a path (on Windows, path's char constructor would read the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view text);

// The operating system's text for an error number (errno; on Windows a GetLastError code),
// without the ".\r\n" Windows ends its texts with.
std::string system_error_text(unsigned long code);

// The file's bytes. Errors: "is a directory", "cannot open: {reason}", "read failed".
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Writes `contents` to a new "{path}.{16 hex digits}.tmp" beside `path`, flushes it to the
// disk, gives it the permissions of the file it replaces (when there is one) and renames it over
// `path` with replace_file. On failure the temporary file is removed and `path` is left as it
// was. Errors: "cannot create {temporary}: {reason}", "cannot write {temporary}: {reason}",
// "cannot replace the file: {reason}".
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents);

// Renames the finished file `from` over `to` in one step where the platform can (POSIX rename;
// MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows); both should be in the same folder.
// The error's text is the file system's reason alone ("Permission denied"): the caller says
// what it was doing.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace brenmoor
