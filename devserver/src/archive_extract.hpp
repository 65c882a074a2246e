// Release assets unpacked in-process with libarchive: the regular files of a .zip or .7z are
// written below one folder, and nothing else. An entry that would land outside it (an absolute
// name, a ".." component, a link pointing out) fails the extraction naming the entry, and the
// bytes written are bounded, so an archive bomb fails instead of filling the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace brenmoor::devserver {

struct ExtractLimits {
    std::uint64_t max_bytes = std::uint64_t{16} << 30;  // all files together, as unpacked
    std::uint64_t max_entries = 1'000'000;
};

// An entry's name as a path below the extraction folder: '\' read as '/', empty components and
// "." dropped. Fails for an absolute name (also "C:..." and "\\..."), a ".." component or a
// name with nothing left.
Result<std::string> safe_entry_path(std::string_view name);

// A link entry's target, seen from the entry's folder, stays inside the extraction folder.
bool link_stays_inside(std::string_view entry_path, std::string_view target);

// Unpacks the regular files of `archive` below `folder` (created when missing), a later entry
// of the same name replacing an earlier one. Folders are created as needed; links that stay
// inside are skipped (only regular files are served). `on_file` is called after each file.
// Returns the number of files written.
Result<std::uint64_t> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                      const ExtractLimits& limits, const std::function<void()>& on_file);

}  // namespace brenmoor::devserver
