// The file operations of a sync that differ between platforms, all of them blind to links: a
// folder's entries as they are (a symbolic link, junction or other reparse point is a link, never
// the file or folder it points at), one look at a local file, and writing, moving and removing
// files inside the playtest folder without ever passing through a link, even one that replaced a
// folder after the scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.hpp"

namespace brenmoor {

// Whether the platform's file names ignore letter case: two manifest paths that differ only in
// case are then one file.
#ifdef _WIN32
inline constexpr bool kFileNamesIgnoreCase = true;
#else
inline constexpr bool kFileNamesIgnoreCase = false;
#endif

enum class EntryKind : std::uint8_t { file, folder, link, other };

// What the attributes of a Windows directory listing say an entry is: any reparse point
// (symbolic link, junction, mount point, cloud placeholder, …) is a link, whatever else is set.
EntryKind entry_kind_from_attributes(std::uint32_t attributes);

struct FolderEntry {
    std::filesystem::path name;
    EntryKind kind = EntryKind::other;
};

// The entries of one folder ("." and ".." left out); empty when it cannot be read.
std::optional<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

struct LocalLook {
    bool exists = false;                 // anything at the path, of any kind
    bool regular = false;                // a regular file, not a link to one
    std::uint64_t size = 0;              // regular files only
    std::uint64_t mtime = 0;             // seconds since 1970, 0 when earlier
};

// Never fails: a path that cannot be read looks like nothing. A link at the path is looked at
// itself: it exists and is not regular.
LocalLook look_at(const std::filesystem::path& path);

// An open descriptor (POSIX) or HANDLE (Windows), closed when it goes; -1 when none.
struct NativeHandle {
    std::intptr_t value = -1;

    NativeHandle() = default;
    explicit NativeHandle(std::intptr_t v) : value(v) {}
    NativeHandle(NativeHandle&& other) noexcept : value(std::exchange(other.value, -1)) {}
    NativeHandle& operator=(NativeHandle&& other) noexcept {
        if (this != &other) {
            close();
            value = std::exchange(other.value, -1);
        }
        return *this;
    }
    ~NativeHandle() { close(); }

    void close() noexcept;
    std::intptr_t release() noexcept { return std::exchange(value, -1); }
};

// An open folder: on POSIX systems its descriptor, so that later steps name entries relative to
// it and a folder swapped for a link on the way cannot redirect them; on Windows its path alone,
// whose components were checked.
struct OpenFolder {
    std::filesystem::path path;
    NativeHandle native;
};

// A file open for writing, closed when it goes (close_new_file reports errors of closing).
struct NewFile {
    std::filesystem::path path;
    NativeHandle native;
};

// Opens `folder` as it is (links on its way followed): the folder beside the executable.
Result<OpenFolder> open_folder(const std::filesystem::path& folder);

// Opens the folder that holds `relative` (a '/'-separated path of safe components) under `root`,
// creating missing folders when `create`. Fails when an existing component on the way is a link
// or reparse point: "{path} is a link; nothing is written through it", or not a folder.
Result<OpenFolder> open_parent_inside(const std::filesystem::path& root, std::string_view relative, bool create);

// What a download in progress is called: "{name}.ptdl" beside the file it becomes. Clean-up
// keeps the one of a file that still needs downloading, to be taken up; any other is stray.
inline constexpr std::string_view kPartialDownloadSuffix = ".ptdl";

// "{name}.ptdl"
std::filesystem::path partial_download_name(const std::filesystem::path& name);

// The file of the '/'-separated manifest path `path` under the playtest folder.
std::filesystem::path local_path_for(const std::filesystem::path& playtest_dir, std::string_view path);

// look_at for the manifest path `relative` under `root`. On POSIX systems the path is looked up
// from the open folder, without building a path for each file of a large playtest.
LocalLook look_inside(const OpenFolder& root, const std::string& relative);

// The last component of a '/'-separated relative path.
std::filesystem::path last_component(std::string_view relative);

// Creates `name` in `folder` as a new, empty file, open to write and read back: whatever is at that name is removed first (a
// link itself, never what it points at; a folder is not removed and fails), then the file is
// created exclusively, never through a link.
Result<NewFile> create_new_file(const OpenFolder& folder, const std::filesystem::path& name);
// A partial download opened once: hashed from this descriptor (handle on Windows), then written
// after its end through the same one, so that nothing swapped in at its name meanwhile is read or
// written.
struct OpenPartial {
    NewFile file;
    std::uint64_t size = 0;
};
// Opens `name` in `folder` to read and append, following no link and never waiting (a FIFO):
// only a regular file with a single link is opened. Anything else at the name (a link, which is
// removed itself and never what it points at; a hard link to a file elsewhere; a FIFO or device;
// an empty folder) is removed, and none is returned.
std::optional<OpenPartial> open_partial(const OpenFolder& folder, const std::filesystem::path& name);
// Opens `name` in `folder` to read only, following no link and never waiting: only a regular
// file is opened; anything else gives none and is left as it is.
std::optional<OpenPartial> open_to_read(const OpenFolder& folder, const std::filesystem::path& name);
// Reads from `offset` of an open file into `buffer`: the number of bytes read, 0 at its end.
Result<std::size_t> read_open_file_at(const NewFile& file, std::uint64_t offset, std::span<char> buffer);
// Reads `length` bytes of an open file from `offset` in pieces of at most 1 MiB and hands each to
// `piece`. Fails on a read error, with "stopped" on a stop request, and with "{path} was cut short
// while it was read" when the file ends first; an error of `piece` ends it and is returned.
Status read_open_file_pieces(const NewFile& file, std::uint64_t offset, std::uint64_t length, const std::stop_token& stop,
                             const std::function<Status(std::string_view piece)>& piece);
// The open file's size now, from its descriptor.
std::optional<std::uint64_t> open_file_size(const NewFile& file);
// The open file's time of last change, seconds since 1970 (0 when earlier), from its descriptor.
std::optional<std::int64_t> open_file_mtime(const NewFile& file);
// Sets the open file's time of last change to `seconds` since 1970, through its descriptor.
Status set_open_file_mtime(const NewFile& file, std::int64_t seconds);
// How many names the open file has (hard links), from its descriptor.
std::optional<std::uint64_t> open_file_links(const NewFile& file);
// Makes the new, empty file `to` share the first `size` bytes (all) of `from` on file systems
// that share extents between files (Linux FICLONE on Btrfs and XFS; Windows block cloning on
// ReFS and Dev Drives). False, with `to` still empty, where the file system cannot.
bool clone_open_file(const NewFile& from, NewFile& to, std::uint64_t size);
// Sets the open file's permission bits (POSIX systems; nothing on Windows).
Status set_open_file_mode(const NewFile& file, std::uint32_t mode);
Status write_new_file(NewFile& file, std::string_view bytes);
// Closes the file, reporting a failed close as a write error.
Status close_new_file(NewFile& file);

// Whether `name` in `folder` is a link or reparse point.
bool is_link_in(const OpenFolder& folder, const std::filesystem::path& name);
// Removes the file or link `name` in `folder` (a link itself, never what it points at).
Status remove_in(const OpenFolder& folder, const std::filesystem::path& name);
// Removes the folder `name` in `folder` when it is empty and not a link; quietly fails otherwise.
void remove_empty_folder_in(const OpenFolder& folder, const std::filesystem::path& name);
// Renames `from` over `to` in `folder`; fails when `to` is a link or reparse point.
Status move_in(const OpenFolder& folder, const std::filesystem::path& from, const std::filesystem::path& to);
// Renames the file `from` in `from_folder` over `to` in `to_folder`; fails when either is a link
// or reparse point.
Status move_between(const OpenFolder& from_folder, const std::filesystem::path& from, const OpenFolder& to_folder,
                    const std::filesystem::path& to);

// The error of a link met on the way.
Error link_in_the_way(const std::filesystem::path& link);

}  // namespace brenmoor
