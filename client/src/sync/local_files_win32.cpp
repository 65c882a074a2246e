/*
 * Looks up a path's attributes in one Win32 call and opens files for binary writing, taking wide
 * paths throughout.
 */
#include <windows.h>

#include "sync/local_files.hpp"

namespace brenmoor {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ull;

}  // namespace

LocalLook look_at(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return {};
    LocalLook look;
    look.exists = true;
    look.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    if (look.regular) {
        // The 64-bit size comes in two halves: high 1 and low 0 mean 4294967296 bytes.
        look.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        const std::uint64_t ticks =
            (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
        // Converts to whole Unix seconds: 116444736010000000 ticks give 1. Earlier times give 0
        // instead of wrapping below zero.
        look.mtime = ticks > kUnixEpochInFileTime ? (ticks - kUnixEpochInFileTime) / 10'000'000 : 0;
    }
    return look;
}

FileHandle create_for_writing(const std::filesystem::path& path) {
    return FileHandle(_wfopen(path.c_str(), L"wb"));
}

}  // namespace brenmoor
