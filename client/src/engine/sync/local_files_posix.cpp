/*
 * Carries out a sync's file operations with POSIX calls, most of them naming an entry relative to
 * an open folder descriptor, so that swapping that folder's path for a link cannot redirect a
 * later step. A path is walked from the root one component at a time, refusing links, and the last
 * folder's descriptor is what the functions that create, open, move and remove then take. An
 * opened file is read, written, measured and stamped through its own descriptor. Failures come
 * back as errors with the system's text or as empty results, and a descriptor closes with the
 * handle that owns it.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lib/files.hpp"
#include "sync/local_files.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

// The error number is a parameter because building the message can itself change errno.
Error failed(const std::string& what, const fs::path& path, int error_number) {
    return make_error(what + " " + path_text(path) + ": " + system_error_text(error_number));
}

// The mode must come from a stat that does not follow links; one that does would never report a
// link here.
EntryKind kind_of_mode(mode_t mode) {
    if (S_ISLNK(mode)) return EntryKind::link;
    if (S_ISDIR(mode)) return EntryKind::folder;
    if (S_ISREG(mode)) return EntryKind::file;
    return EntryKind::other;
}

// No value means that the type is unknown and the entry itself must be looked at. FIFOs, sockets
// and devices are known and give `other`.
std::optional<EntryKind> kind_of_d_type(unsigned char type) {
    switch (type) {
        case DT_LNK: return EntryKind::link;
        case DT_DIR: return EntryKind::folder;
        case DT_REG: return EntryKind::file;
        case DT_UNKNOWN: return std::nullopt;  // the file system does not say: ask it
        default: return EntryKind::other;
    }
}

int descriptor(const OpenFolder& folder) { return static_cast<int>(folder.native.value); }

// The kind of `name` in `dir`, the entry itself.
std::optional<EntryKind> kind_in(int dir, const char* name) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return kind_of_mode(st.st_mode);
}

// Opens the folder `name` in `dir` (created first when missing and `create`), refusing a link.
Result<int> open_component(int dir, const fs::path& name, const fs::path& full, bool create) {
    // O_NOFOLLOW makes the open itself refuse a link, which leaves no gap between a check and the
    // open. O_CLOEXEC keeps the descriptor out of programs started later.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST is accepted because something else may have created the name since the first
        // open. The second open then decides whether it is a folder.
        if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) return failed("creating folder", full, errno);
        fd = ::openat(dir, name.c_str(), kFlags);
    }
    if (fd >= 0) return fd;
    // Saved here because the look at the entry below makes a system call that can overwrite errno.
    const int error_number = errno;
    // O_NOFOLLOW on a link fails with ELOOP, O_DIRECTORY on a link to a file with ENOTDIR.
    if (kind_in(dir, name.c_str()) == EntryKind::link) return link_in_the_way(full);
    // Links were dealt with above, so ENOTDIR now means a file or another entry that is no folder.
    if (error_number == ENOTDIR) return make_error(path_text(full) + " is not a folder");
    return failed("opening folder", full, error_number);
}

}  // namespace

std::optional<std::vector<FolderEntry>> list_folder(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::vector<FolderEntry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        std::optional<EntryKind> kind = kind_of_d_type(entry->d_type);
        if (!kind) kind = kind_in(::dirfd(dir), name);
        if (!kind) continue;  // gone meanwhile, or unreadable: skipped
        // The name is copied into the path here, since the next readdir may reuse the entry it
        // points into.
        entries.push_back({fs::path(name), *kind});
    }
    ::closedir(dir);
    return entries;
}

namespace {

LocalLook look_from_stat(const struct stat& st) {
    LocalLook look;
    look.exists = true;
    look.regular = S_ISREG(st.st_mode);
    if (look.regular) {
        look.size = static_cast<std::uint64_t>(st.st_size);
        // A time before 1970 becomes 0. Cast directly, -5 seconds would turn into
        // 18446744073709551611, a date far in the future.
        look.mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
    }
    return look;
}

}  // namespace

LocalLook look_at(const fs::path& path) {
    struct stat st {};
    // Any failure, not just a missing entry, gives the default look, in which nothing exists.
    if (::lstat(path.c_str(), &st) != 0) return {};
    return look_from_stat(st);
}

LocalLook look_inside(const OpenFolder& root, const std::string& relative) {
    struct stat st {};
    if (::fstatat(descriptor(root), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return look_from_stat(st);
}

void NativeHandle::close() noexcept {
    if (value >= 0) ::close(static_cast<int>(value));
    // Resetting the value makes a second close do nothing. Otherwise the destructor could close a
    // descriptor number that has since been given to another file.
    value = -1;
}

Result<OpenFolder> open_folder(const fs::path& folder) {
    // open() fails on an empty path, so an empty folder is taken as the working directory. Unlike
    // the components below it, this folder may be reached through a link.
    const fs::path opened = folder.empty() ? fs::path(".") : folder;
    const int fd = ::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed("opening folder", opened, errno);
    return OpenFolder{opened, NativeHandle(fd)};
}

// For "data/maps/a.pak" this opens data, then maps inside it, and returns maps; a.pak itself is
// not touched. A name without a slash returns the root. The child is opened before the assignment
// closes its parent, so the walk holds one folder between steps.
Result<OpenFolder> open_parent_inside(const fs::path& root, std::string_view relative, bool create) {
    auto folder = open_folder(root);
    if (!folder) return folder.error();
    std::size_t start = 0;
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', start)) {
        const fs::path name = path_from_utf8(relative.substr(start, slash - start));
        const fs::path full = folder->path / name;
        auto fd = open_component(descriptor(*folder), name, full, create);
        if (!fd) return fd.error();
        *folder = OpenFolder{full, NativeHandle(*fd)};
        start = slash + 1;
    }
    return std::move(*folder);
}

Result<NewFile> create_new_file(const OpenFolder& folder, const fs::path& name) {
    const int dir = descriptor(folder);
    const fs::path full = folder.path / name;
    // ENOENT means the name was already free. Without AT_REMOVEDIR a folder is not removed, and
    // the call fails.
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return failed("removing", full, errno);
    // O_EXCL makes the creation fail if anything has appeared at the name since the removal. The
    // file is opened for reading as well, so it can be read back through the same descriptor.
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return failed("creating", full, errno);
    return NewFile{full, NativeHandle(fd)};
}

std::optional<OpenPartial> open_partial(const OpenFolder& folder, const fs::path& name) {
    const int dir = descriptor(folder);
    // O_NONBLOCK: a FIFO or device at the name must not hold the download thread in open().
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // The handle takes the descriptor even when the open failed; closing a negative value does
    // nothing.
    NewFile file{folder.path / name, NativeHandle(fd)};
    struct stat st {};
    // The checks are made on the opened file, not on its name, which could be replaced in between.
    // A second hard link rules the file out, because appending would also change the file under
    // its other name.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) {
        // O_NONBLOCK was needed for the open alone and is cleared for the reads and writes that
        // follow. If that fails, the partial is discarded like any other unsuitable entry.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
            return OpenPartial{std::move(file), static_cast<std::uint64_t>(st.st_size)};
        }
    }
    file.native.close();
    // Not ours to take up: the name goes (the link itself), whatever it pointed at stays.
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    return std::nullopt;
}

std::optional<OpenPartial> open_to_read(const OpenFolder& folder, const fs::path& name) {
    const int fd = ::openat(descriptor(folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    NewFile file{folder.path / name, NativeHandle(fd)};
    struct stat st {};
    // Unlike open_partial, this removes nothing and accepts a file with several hard links. On
    // return `file` closes whatever was opened.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return OpenPartial{std::move(file), static_cast<std::uint64_t>(st.st_size)};
}

Result<std::size_t> read_open_file_at(const NewFile& file, std::uint64_t offset, std::span<char> buffer) {
    for (;;) {
        // pread takes its own offset and leaves the file's position alone. It may return fewer
        // bytes than asked for, so a caller has to go by the returned count.
        const ssize_t got = ::pread(static_cast<int>(file.native.value), buffer.data(), buffer.size(),
                                    static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return failed("reading", file.path, errno);
    }
}

std::optional<std::uint64_t> open_file_size(const NewFile& file) {
    struct stat st {};
    if (::fstat(static_cast<int>(file.native.value), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::int64_t> open_file_mtime(const NewFile& file) {
    struct stat st {};
    if (::fstat(static_cast<int>(file.native.value), &st) != 0) return std::nullopt;
    // Times before 1970 become 0, as in look_from_stat, so both ways of asking agree.
    return st.st_mtim.tv_sec > 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0;
}

Status set_open_file_mtime(const NewFile& file, std::int64_t seconds) {
    // The first entry is the access time, left as it is by UTIME_OMIT. The second is the time of
    // last change, set to a whole second.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    if (::futimens(static_cast<int>(file.native.value), times) != 0) return failed("setting the time of", file.path, errno);
    return Ok{};
}

std::optional<std::uint64_t> open_file_links(const NewFile& file) {
    struct stat st {};
    if (::fstat(static_cast<int>(file.native.value), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_nlink);
}

bool clone_open_file(const NewFile& from, NewFile& to, std::uint64_t /*size*/) {
#ifdef FICLONE
    // The call is made on the target, with the source as its argument. FICLONE shares the whole
    // file, so no size is needed, and a failure, such as files on different file systems, gives
    // false.
    return ::ioctl(static_cast<int>(to.native.value), FICLONE, static_cast<int>(from.native.value)) == 0;
#else
    return false;
#endif
}

Status set_open_file_mode(const NewFile& file, std::uint32_t mode) {
    // fchmod sets these bits exactly, while the mode given when a file is created is reduced by
    // the umask.
    if (::fchmod(static_cast<int>(file.native.value), static_cast<mode_t>(mode)) != 0) {
        return failed("setting the permissions of", file.path, errno);
    }
    return Ok{};
}

Status write_new_file(NewFile& file, std::string_view bytes) {
    while (!bytes.empty()) {
        // One write may take just part of the bytes: if 4 of 10 are taken, the next round offers
        // the remaining 6.
        const ssize_t written = ::write(static_cast<int>(file.native.value), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return failed("writing", file.path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return Ok{};
}

Status close_new_file(NewFile& file) {
    // Released before closing, so the destructor does not close the number again even when close
    // fails. A file already closed gives -1 here and counts as success.
    const int fd = static_cast<int>(file.native.release());
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return failed("writing", file.path, errno);
    return Ok{};
}

bool is_link_in(const OpenFolder& folder, const fs::path& name) {
    // A missing or unreadable entry has no kind and so is not a link, which lets a move go to a
    // free name.
    return kind_in(descriptor(folder), name.c_str()) == EntryKind::link;
}

Status remove_in(const OpenFolder& folder, const fs::path& name) {
    // This error holds the system's text without the path, unlike those built by `failed`.
    if (::unlinkat(descriptor(folder), name.c_str(), 0) != 0) return make_error(system_error_text(errno));
    return Ok{};
}

void remove_empty_folder_in(const OpenFolder& folder, const fs::path& name) {
    // rmdir never follows a link: a link in its place fails with ENOTDIR.
    ::unlinkat(descriptor(folder), name.c_str(), AT_REMOVEDIR);
}

Status move_in(const OpenFolder& folder, const fs::path& from, const fs::path& to) {
    const int dir = descriptor(folder);
    // A rename would replace the link itself rather than follow it; the check makes the move
    // refuse instead.
    if (is_link_in(folder, to)) return link_in_the_way(folder.path / to);
    // renameat replaces an existing file in one step, so the name holds either the old file or the
    // new one.
    if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) return make_error(system_error_text(errno));
    return Ok{};
}

Status move_between(const OpenFolder& from_folder, const fs::path& from, const OpenFolder& to_folder,
                    const fs::path& to) {
    // Both ends are checked before anything is renamed, so a refusal leaves both folders as they
    // were.
    if (is_link_in(from_folder, from)) return link_in_the_way(from_folder.path / from);
    if (is_link_in(to_folder, to)) return link_in_the_way(to_folder.path / to);
    // A rename cannot cross file systems; it then fails with the source still in place.
    if (::renameat(descriptor(from_folder), from.c_str(), descriptor(to_folder), to.c_str()) != 0) {
        return make_error(system_error_text(errno));
    }
    return Ok{};
}

}  // namespace brenmoor
