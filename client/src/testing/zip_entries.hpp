// Reads a ZIP file back with libarchive, for tests that check what a report holds.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <map>
#include <string>

namespace brenmoor::testing_support {

// Every entry of the ZIP file: name → bytes. Empty when it cannot be read.
inline std::map<std::string, std::string> zip_entries(const std::filesystem::path& zip) {
    std::map<std::string, std::string> entries;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
#ifdef _WIN32
    const int opened = archive_read_open_filename_w(a, zip.c_str(), 16384);
#else
    const int opened = archive_read_open_filename(a, zip.c_str(), 16384);
#endif
    archive_entry* entry = nullptr;
    while (opened == ARCHIVE_OK && archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        std::string bytes;
        char buffer[4096];
        for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        entries[archive_entry_pathname(entry)] = bytes;
    }
    archive_read_free(a);
    return entries;
}

}  // namespace brenmoor::testing_support
