/*
 * Streams a .zip or .7z archive through one libarchive read handle and writes its regular files
 * below a folder. For each header the loop first turns the entry's name into a relative path, then
 * decides by type whether to check and skip it, create a folder, or copy its data. One running
 * byte total is shared by all entries, so the size limit holds for the archive as a whole. The
 * first error ends the run, and what was already written stays on disk.
 */
#include "archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace brenmoor::devserver {

namespace fs = std::filesystem;

namespace {

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

// libarchive returns null when no error text is set, and building a std::string from null is
// undefined. The text belongs to the handle, so it is returned as a copy.
std::string archive_message(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unreadable archive";
}

// The views point into the caller's text, which must outlive them. Inner empty parts are kept, but
// a trailing slash adds none: "a//b/" gives "a", "" and "b".
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// The UTF-8 form is null when the stored name cannot be converted, so the raw name is the
// fallback.
std::string entry_name(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) name = archive_entry_pathname(entry);
    return name != nullptr ? name : "";
}

std::string link_target(archive_entry* entry) {
    const char* target = archive_entry_symlink_utf8(entry);
    if (target == nullptr) target = archive_entry_symlink(entry);
    return target != nullptr ? target : "";
}

Error entry_error(const std::string& name, std::string problem) {
    return with_context(make_error(std::move(problem)), "archive entry \"" + name + "\"");
}

// Writes the entry's data to `path`, counting every byte against the limit.
Status write_entry_data(archive* a, const std::string& name, const fs::path& path, const ExtractLimits& limits,
                        std::uint64_t& total) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return entry_error(name, "creating " + path.parent_path().string() + ": " + ec.message());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return entry_error(name, "cannot create " + path.string());
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
        if (got == 0) break;
        if (got < 0) return entry_error(name, archive_message(a));
        // Counted before the write, so the block that crosses the limit never reaches the disk.
        // The count uses unpacked bytes because a header's size may be absent or too small.
        total += static_cast<std::uint64_t>(got);
        if (total > limits.max_bytes) {
            return entry_error(name, "the archive unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
        }
        out.write(buffer.data(), got);
        if (!out) return entry_error(name, "writing " + path.string());
    }
    // The stream buffers its output, so a full disk may show up only when close flushes it.
    out.close();
    if (!out) return entry_error(name, "writing " + path.string());
    return Ok{};
}

}  // namespace

Result<std::string> safe_entry_path(std::string_view name) {
    std::string slashed(name);
    // Converting first lets the checks below deal with a single separator: "\\host\x" becomes
    // "//host/x" and is refused as absolute.
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    const bool drive = slashed.size() >= 2 && slashed[1] == ':' &&
                       ((slashed[0] >= 'A' && slashed[0] <= 'Z') || (slashed[0] >= 'a' && slashed[0] <= 'z'));
    if (slashed.starts_with('/') || drive) return make_error("an absolute name");
    std::string path;
    for (const std::string_view part : components(slashed)) {
        // Dropping these parts gives one spelling per file: "a/./b//c" and "a\b\c" both become
        // "a/b/c".
        if (part.empty() || part == ".") continue;
        if (part == "..") return make_error("a \"..\" component");
        if (!path.empty()) path += '/';
        path += part;
    }
    return path;
}

bool link_stays_inside(std::string_view entry_path, std::string_view target) {
    if (target.empty() || target.starts_with('/') || target.starts_with('\\')) return false;
    if (target.size() >= 2 && target[1] == ':') return false;
    std::string slashed(target);
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    // Walks the target from the link's folder, with the stack holding the current position. For
    // entry "a/b", target "../c" empties the stack and then pushes "c", which is accepted;
    // "../../c" needs a second pop from an empty stack and is refused.
    std::vector<std::string_view> at = components(entry_path);
    if (!at.empty()) at.pop_back();  // the link's own name
    for (const std::string_view part : components(slashed)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
        } else {
            at.push_back(part);
        }
    }
    return true;
}

Result<std::uint64_t> extract_archive(const fs::path& archive_path, const fs::path& folder, const ExtractLimits& limits,
                                      const std::function<void()>& on_file) {
    ArchiveReader reader(archive_read_new());
    archive* a = reader.get();
    archive_read_support_format_zip(a);
    archive_read_support_format_7zip(a);
    archive_read_support_filter_all(a);
    if (archive_read_open_filename(a, archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
        return make_error("opening the archive: " + archive_message(a));
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return make_error("creating " + folder.string() + ": " + ec.message());

    std::uint64_t entries = 0;
    std::uint64_t files = 0;
    std::uint64_t total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int read = archive_read_next_header(a, &entry);
        if (read == ARCHIVE_EOF) break;
        // libarchive codes grow more negative with severity. An entry read with a mere warning is
        // still usable, so only worse results stop the extraction.
        if (read < ARCHIVE_WARN) return make_error("reading the archive: " + archive_message(a));
        // Counts each header, including folders and skipped links, so a flood of entries without
        // data is bounded too.
        if (++entries > limits.max_entries) {
            return make_error("the archive holds more than " + std::to_string(limits.max_entries) + " entries");
        }
        const std::string name = entry_name(entry);
        // The name is checked before the type, so a bad name fails the archive even on an entry
        // that would be skipped.
        auto path = safe_entry_path(name);
        if (!path) return with_context(std::move(path.error()), "archive entry \"" + name + "\"");
        // A hard link names its target from the archive's root, not from the entry's folder, so it
        // is checked like an entry name.
        if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
            if (!safe_entry_path(hardlink)) return entry_error(name, "a link pointing outside the archive");
            continue;
        }
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            if (!link_stays_inside(*path, link_target(entry))) {
                return entry_error(name, "a link pointing outside the archive");
            }
            continue;
        }
        if (type == AE_IFDIR) {
            fs::create_directories(folder / *path, ec);
            if (ec) return entry_error(name, "creating " + (folder / *path).string() + ": " + ec.message());
            continue;
        }
        if (type != AE_IFREG) continue;  // devices, pipes and sockets are not files to serve
        if (path->empty()) return entry_error(name, "no file name");
        // Refuses an oversized entry before its file is created. The subtraction cannot wrap,
        // since write_entry_data fails once total passes the limit. With a limit of 100 and 60
        // written, a declared size of 50 exceeds the remaining 40.
        if (archive_entry_size_is_set(entry) != 0 &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_bytes - total) {
            return entry_error(name, "the archive unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
        }
        if (Status written = write_entry_data(a, name, folder / *path, limits, total); !written) return written.error();
        ++files;
        if (on_file) on_file();
    }
    return files;
}

}  // namespace brenmoor::devserver
