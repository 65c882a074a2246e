// Windows has no descriptor-relative calls: every step checks each component's attributes
// (a reparse point is a link, whatever kind) and opens with FILE_FLAG_OPEN_REPARSE_POINT, so that
// nothing follows a junction or a symbolic link.
#include <windows.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "lib/files.hpp"
#include "sync/local_files.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ull;

// Takes the error code as a value because building the message makes further calls that could
// change the thread's last error.
Error failed(const std::string& what, const fs::path& path, DWORD code) {
    return make_error(what + " " + path_text(path) + ": " + system_error_text(code));
}

HANDLE as_handle(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

// Reports on the name itself: for a link these are the link's own attributes, not its target's.
// When the result is empty, callers read GetLastError() at once to learn why.
std::optional<DWORD> attributes_of(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return attributes;
}

// Windows reports a missing last component and a missing folder on the way to it with different
// codes; both count as absent.
bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Checks (and when missing and `create`, creates) the folder `full`.
Status enter_component(const fs::path& full, bool create) {
    std::optional<DWORD> attributes = attributes_of(full);
    if (!attributes) {
        const DWORD code = GetLastError();
        if (!is_missing(code) || !create) return failed("opening folder", full, code);
        // ERROR_ALREADY_EXISTS is no failure: something else made the name between the look and
        // this call. What it made may be a file or a link, so the attributes are read again below
        // and judged like those of an entry that was there from the start.
        if (!CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            return failed("creating folder", full, GetLastError());
        }
        attributes = attributes_of(full);
        if (!attributes) return failed("opening folder", full, GetLastError());
    }
    // A directory link carries the directory bit as well, so the decision goes through the entry
    // kind and not through that bit.
    switch (entry_kind_from_attributes(*attributes)) {
        case EntryKind::folder: return Ok{};
        case EntryKind::link: return link_in_the_way(full);
        default: return make_error(path_text(full) + " is not a folder");
    }
}

}  // namespace

std::optional<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
    WIN32_FIND_DATAW data{};
    const std::wstring pattern = (folder / L"*").native();
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    // Empty means the folder could not be listed. A folder without entries still gives a list,
    // because the `.` and `..` entries are skipped in the loop.
    if (find == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        entries.push_back({fs::path(name), entry_kind_from_attributes(data.dwFileAttributes)});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

// A path that cannot be queried gives the default LocalLook. Size and time are filled in for
// regular files alone, so for a link or a folder they keep their defaults.
LocalLook look_at(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return {};
    LocalLook look;
    look.exists = true;
    look.regular = entry_kind_from_attributes(data.dwFileAttributes) == EntryKind::file;
    if (look.regular) {
        // The size arrives in two 32-bit halves: high 1 and low 5 make 4294967301 bytes.
        look.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        const std::uint64_t ticks =
            (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
        // Whole seconds since 1970, with the fraction dropped: 116444736010000000 ticks give 1.
        // Earlier times become 0, as the unsigned subtraction would otherwise wrap round to a huge
        // number.
        look.mtime = ticks > kUnixEpochInFileTime ? (ticks - kUnixEpochInFileTime) / 10'000'000 : 0;
    }
    return look;
}

LocalLook look_inside(const OpenFolder& root, const std::string& relative) {
    return look_at(local_path_for(root.path, relative));
}

void NativeHandle::close() noexcept {
    // -1 marks "no handle" and has the same bits as INVALID_HANDLE_VALUE. Resetting to it makes a
    // second close do nothing, where closing the old number again could hit an unrelated handle
    // that has since reused it.
    if (value != -1) CloseHandle(reinterpret_cast<HANDLE>(value));
    value = -1;
}

Result<OpenFolder> open_folder(const fs::path& folder) {
    OpenFolder open;
    open.path = folder.empty() ? fs::path(L".") : folder;
    const std::optional<DWORD> attributes = attributes_of(open.path);
    if (!attributes) return failed("opening folder", open.path, GetLastError());
    // Tests the directory bit alone, so a root that is itself a junction or directory link is
    // accepted. The stricter rule, in enter_component, applies to the components below the root.
    if (!(*attributes & FILE_ATTRIBUTE_DIRECTORY)) return make_error(path_text(open.path) + " is not a folder");
    return open;
}

Result<OpenFolder> open_parent_inside(const fs::path& root, std::string_view relative, bool create) {
    auto folder = open_folder(root);
    if (!folder) return folder.error();
    std::size_t start = 0;
    // Enters each component that ends in a slash and leaves the last one alone. For "a/b/c.txt" it
    // enters `a`, then `a/b`, and returns `a/b`; for "c.txt" the loop never runs and the root is
    // returned. Parents are checked before their children, so nothing is created beneath a link
    // found on the way.
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', start)) {
        folder->path /= path_from_utf8(relative.substr(start, slash - start));
        if (Status entered = enter_component(folder->path, create); !entered) return entered.error();
        start = slash + 1;
    }
    return std::move(*folder);
}

Result<NewFile> create_new_file(const OpenFolder& folder, const fs::path& name) {
    const fs::path full = folder.path / name;
    if (const std::optional<DWORD> attributes = attributes_of(full)) {
        // A link to a folder (junction, directory link) is removed as a folder, which removes the
        // link alone; a real folder is not empty-checked here: it simply fails to be replaced.
        const bool link = entry_kind_from_attributes(*attributes) == EntryKind::link;
        const bool as_folder = (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (as_folder && !link) return make_error("creating " + path_text(full) + ": a folder is in the way");
        const BOOL removed = as_folder ? RemoveDirectoryW(full.c_str()) : DeleteFileW(full.c_str());
        // If the name vanished after the look, the aim is already reached, so a missing file is
        // not an error.
        if (!removed && !is_missing(GetLastError())) return failed("removing", full, GetLastError());
    }
    // CREATE_NEW fails if anything has taken the name since the removal, so an existing file is
    // never opened here. Share mode 0 keeps others from opening the file until this handle is
    // closed.
    HANDLE handle = CreateFileW(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failed("creating", full, GetLastError());
    return NewFile{full, NativeHandle(reinterpret_cast<std::intptr_t>(handle))};
}

std::optional<OpenPartial> open_partial(const OpenFolder& folder, const fs::path& name) {
    const fs::path full = folder.path / name;
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
    HANDLE handle = CreateFileW(full.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    NewFile file{full, NativeHandle(handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle))};
    BY_HANDLE_FILE_INFORMATION info{};
    // Taken up only if it is a regular file on disk with a single name. The attributes come from
    // the open handle, so they describe the very file that will be appended to. With a second hard
    // link, appending would also change the content seen under the other name.
    if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
        GetFileInformationByHandle(handle, &info) &&
        entry_kind_from_attributes(info.dwFileAttributes) == EntryKind::file && info.nNumberOfLinks == 1) {
        const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        return OpenPartial{std::move(file), size};
    }
    // Closed before the removal: this handle does not share delete access, so deleting the name
    // while it is open would fail.
    file.native.close();
    // Not ours to take up: the name goes (a link itself, an empty folder), nothing it points at.
    if (attributes_of(full)) {
        // The two calls complement each other: remove_in takes files and links but fails on a real
        // folder, which remove_empty_folder_in then removes if it is empty. Failures are ignored,
        // and the caller gets an empty result either way.
        std::ignore = remove_in(folder, name);
        remove_empty_folder_in(folder, name);
    }
    return std::nullopt;
}

// Unlike open_partial, this leaves an unsuitable entry where it is and accepts a file with several
// hard links, since nothing is written through the handle. A real folder fails in CreateFileW,
// which needs FILE_FLAG_BACKUP_SEMANTICS to open one.
std::optional<OpenPartial> open_to_read(const OpenFolder& folder, const fs::path& name) {
    const fs::path full = folder.path / name;
    HANDLE handle = CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    NewFile file{full, NativeHandle(handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(handle))};
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(handle, &info) ||
        entry_kind_from_attributes(info.dwFileAttributes) != EntryKind::file) {
        return std::nullopt;
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return OpenPartial{std::move(file), size};
}

Result<std::size_t> read_open_file_at(const NewFile& file, std::uint64_t offset, std::span<char> buffer) {
    // The offset travels with the call, so the read does not depend on the current file position.
    // It is split into halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // ReadFile counts in a DWORD, so one call asks for at most 1 GiB. The result may be shorter
    // than the buffer, and callers must use the returned count.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!ReadFile(as_handle(file.native.value), buffer.data(), wanted, &got, &at)) {
        // Reading at or past the end with an explicit offset is reported as an error; here it
        // becomes a count of 0.
        if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
        return failed("reading", file.path, GetLastError());
    }
    return static_cast<std::size_t>(got);
}

std::optional<std::uint64_t> open_file_size(const NewFile& file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(as_handle(file.native.value), &size)) return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<std::int64_t> open_file_mtime(const NewFile& file) {
    FILETIME written{};
    if (!GetFileTime(as_handle(file.native.value), nullptr, nullptr, &written)) return std::nullopt;
    const std::uint64_t ticks = (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    // The same conversion as in look_at, so times taken by path and by handle can be compared.
    return ticks > kUnixEpochInFileTime ? static_cast<std::int64_t>((ticks - kUnixEpochInFileTime) / 10'000'000) : 0;
}

Status set_open_file_mtime(const NewFile& file, std::int64_t seconds) {
    // Negative seconds are raised to 0, the earliest time open_file_mtime reports. Whole seconds
    // come back unchanged: 1 is stored as 116444736010000000 ticks and read as 1.
    const std::uint64_t ticks = kUnixEpochInFileTime + static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0)) * 10'000'000;
    FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    if (!SetFileTime(as_handle(file.native.value), nullptr, nullptr, &written)) {
        return failed("setting the time of", file.path, GetLastError());
    }
    return Ok{};
}

std::optional<std::uint64_t> open_file_links(const NewFile& file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(as_handle(file.native.value), &info)) return std::nullopt;
    return info.nNumberOfLinks;
}

namespace {

// Not in mingw-w64's headers: winioctl.h of the Windows SDK.
constexpr DWORD kDuplicateExtentsToFile = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 209, METHOD_BUFFERED, FILE_WRITE_DATA);
// Handed to DeviceIoControl as raw bytes, so the order and types of the fields are fixed by
// Windows and must not change.
struct DuplicateExtentsData {
    HANDLE file;
    LARGE_INTEGER source_offset;
    LARGE_INTEGER target_offset;
    LARGE_INTEGER byte_count;
};

// Sets the size by value and leaves the file position alone, whereas SetEndOfFile would cut at the
// current position.
bool set_end_of_file(HANDLE handle, std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// The cluster size of the volume holding `path`; block cloning works in whole clusters.
std::optional<std::uint64_t> cluster_size(const fs::path& path) {
    wchar_t volume[MAX_PATH + 1] = {};
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
    if (!GetVolumePathNameW(path.c_str(), volume, MAX_PATH + 1) ||
        !GetDiskFreeSpaceW(volume, &sectors, &bytes, &free_clusters, &clusters) || sectors == 0 || bytes == 0) {
        return std::nullopt;
    }
    // Sectors per cluster times bytes per sector: 8 times 512 gives 4096.
    return std::uint64_t{sectors} * bytes;
}

}  // namespace

// Makes `to` share the blocks of `from`. False means that nothing was cloned and the content must
// be written some other way. `to` needs a handle with FILE_WRITE_DATA, as create_new_file opens
// it; the append-only handle of open_partial lacks that right.
bool clone_open_file(const NewFile& from, NewFile& to, std::uint64_t size) {
    const auto cluster = cluster_size(to.path);
    if (!cluster || size == 0) return false;
    HANDLE target = as_handle(to.native.value);
    if (!set_end_of_file(target, size)) return false;
    // The last cluster is asked for whole: the target's end of file, set above, cuts it.
    DuplicateExtentsData data{as_handle(from.native.value), {}, {}, {}};
    // Rounds up to whole clusters: 10000 bytes with clusters of 4096 become 3 clusters, 12288
    // bytes.
    data.byte_count.QuadPart = static_cast<LONGLONG>((size + *cluster - 1) / *cluster * *cluster);
    DWORD returned = 0;
    if (DeviceIoControl(target, kDuplicateExtentsToFile, &data, sizeof data, nullptr, 0, &returned, nullptr)) return true;
    // Takes back the size set above, so that a later plain write does not start in a file already
    // padded with zeros.
    set_end_of_file(target, 0);
    return false;
}

// Reports success without doing anything, so callers need no separate branch for Windows.
Status set_open_file_mode(const NewFile&, std::uint32_t) { return Ok{}; }

Status write_new_file(NewFile& file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile counts in a DWORD, so longer content goes out in pieces of at most 1 GiB. The
        // loop advances by what was really written, which also covers a short write.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(as_handle(file.native.value), bytes.data(), piece, &written, nullptr)) {
            return failed("writing", file.path, GetLastError());
        }
        bytes.remove_prefix(written);
    }
    return Ok{};
}

Status close_new_file(NewFile& file) {
    // Ownership is given up before closing, so a failed CloseHandle is not tried again later. The
    // failure is reported as a write error because the content may not have arrived.
    const std::intptr_t native = file.native.release();
    if (native != -1 && !CloseHandle(as_handle(native))) return failed("writing", file.path, GetLastError());
    return Ok{};
}

bool is_link_in(const OpenFolder& folder, const fs::path& name) {
    const std::optional<DWORD> attributes = attributes_of(folder.path / name);
    // A name that cannot be queried counts as no link, which lets a move to a free name go ahead.
    return attributes && entry_kind_from_attributes(*attributes) == EntryKind::link;
}

Status remove_in(const OpenFolder& folder, const fs::path& name) {
    const fs::path full = folder.path / name;
    const std::optional<DWORD> attributes = attributes_of(full);
    const bool folder_link = attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) &&
                             entry_kind_from_attributes(*attributes) == EntryKind::link;
    // Windows removes a directory link only with the folder call, which takes the link and leaves
    // its target. A real folder goes to DeleteFileW on purpose and fails there, so this function
    // never removes one.
    const BOOL removed = folder_link ? RemoveDirectoryW(full.c_str()) : DeleteFileW(full.c_str());
    if (!removed) return make_error(system_error_text(GetLastError()));
    return Ok{};
}

void remove_empty_folder_in(const OpenFolder& folder, const fs::path& name) {
    const fs::path full = folder.path / name;
    const std::optional<DWORD> attributes = attributes_of(full);
    // RemoveDirectoryW would remove a junction or directory link itself: leave links alone.
    if (!attributes || entry_kind_from_attributes(*attributes) != EntryKind::folder) return;
    // Fails on a folder that still has entries, and that is the whole emptiness check; the result
    // is dropped because leaving such a folder in place is the intended outcome.
    RemoveDirectoryW(full.c_str());
}

Status move_in(const OpenFolder& folder, const fs::path& from, const fs::path& to) {
    // Checked before the move so that the caller gets an error naming the link, and the link stays
    // in place.
    if (is_link_in(folder, to)) return link_in_the_way(folder.path / to);
    return replace_file(folder.path / from, folder.path / to);
}

Status move_between(const OpenFolder& from_folder, const fs::path& from, const OpenFolder& to_folder,
                    const fs::path& to) {
    // Both ends are checked: a link is neither carried to the new folder nor replaced there.
    if (is_link_in(from_folder, from)) return link_in_the_way(from_folder.path / from);
    if (is_link_in(to_folder, to)) return link_in_the_way(to_folder.path / to);
    return replace_file(from_folder.path / from, to_folder.path / to);
}

}  // namespace brenmoor
