/*
 * The parts of the local file layer that need no system calls of their own: classifying Windows
 * attributes, reading an open file piece by piece, and turning '/'-separated manifest paths into
 * local ones. The reading loop rests on read_open_file_at, which each platform supplies. The path
 * functions only build names and do not touch the disk.
 */
#include "sync/local_files.hpp"

#include <algorithm>
#include <vector>

#include "lib/files.hpp"

namespace brenmoor {

namespace {

// The values of FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DEVICE and FILE_ATTRIBUTE_REPARSE_POINT,
// so that the decision is the same (and tested) on every platform.
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeDevice = 0x40;
constexpr std::uint32_t kAttributeReparsePoint = 0x400;

}  // namespace

EntryKind entry_kind_from_attributes(std::uint32_t attributes) {
    // The order matters: 0x410 has both the reparse and the directory bit and must come out as a
    // link, not as a folder to enter.
    if (attributes & kAttributeReparsePoint) return EntryKind::link;
    if (attributes & kAttributeDirectory) return EntryKind::folder;
    if (attributes & kAttributeDevice) return EntryKind::other;
    return EntryKind::file;
}

Status read_open_file_pieces(const NewFile& file, std::uint64_t offset, std::uint64_t length, const std::stop_token& stop,
                             const std::function<Status(std::string_view piece)>& piece) {
    // For a length of 0 the buffer is empty and the loop below does not run, so `piece` is not
    // called.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, std::uint64_t{1} << 20)));
    while (length > 0) {
        if (stop.stop_requested()) return make_error("stopped");
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length));
        const auto got = read_open_file_at(file, offset, std::span<char>(buffer.data(), want));
        if (!got) return got.error();
        // Without this check a file that shrank would loop forever, since `length` would stop
        // falling.
        if (*got == 0) return make_error(path_text(file.path) + " was cut short while it was read");
        // The view points into the buffer that the next read overwrites, so `piece` must use or
        // copy the bytes before it returns.
        if (Status taken = piece(std::string_view(buffer.data(), *got)); !taken) return taken;
        offset += *got;
        length -= *got;
    }
    return Ok{};
}

std::filesystem::path partial_download_name(const std::filesystem::path& name) {
    std::filesystem::path partial = name;
    partial += path_from_utf8(std::string(kPartialDownloadSuffix));
    return partial;
}

std::filesystem::path local_path_for(const std::filesystem::path& playtest_dir, std::string_view path) {
    std::filesystem::path local = playtest_dir;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        // For "a/b.txt" the first round appends "a" and sets start to 2; the second finds no slash
        // and appends "b.txt".
        local /= path_from_utf8(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return local;
        start = slash + 1;
    }
}

std::filesystem::path last_component(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    return path_from_utf8(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

Error link_in_the_way(const std::filesystem::path& link) {
    return make_error(path_text(link) + " is a link; nothing is written through it");
}

}  // namespace brenmoor
