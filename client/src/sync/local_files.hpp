// The few file operations of a sync that differ between platforms: one look at a local file
// (whether anything is there, a regular file's length and modification time in whole seconds
// since 1970), and creating a file for writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <optional>

namespace brenmoor {

struct LocalLook {
    bool exists = false;                 // anything at the path, of any kind
    bool regular = false;                // a regular file (symbolic links followed)
    std::uint64_t size = 0;              // regular files only
    std::uint64_t mtime = 0;             // seconds since 1970, 0 when earlier
};

// Never fails: a path that cannot be read looks like nothing.
LocalLook look_at(const std::filesystem::path& path);

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Creates or truncates a file for binary writing; empty with errno set on failure.
FileHandle create_for_writing(const std::filesystem::path& path);

}  // namespace brenmoor
