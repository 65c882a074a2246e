// The download phase of a sync: up to six threads take files from one queue, stream each into
// "{path}.ptdl" while hashing it, and move it into place only when its digest matches.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/handles.hpp"
#include "backend/http.hpp"
#include "lib/error.hpp"
#include "lib/records.hpp"

namespace brenmoor {

struct DownloadPhase {
    std::string slug;
    std::filesystem::path playtest_dir;                           // nothing is written outside it
    const std::vector<FileEntry>* files = nullptr;                // the manifest's files
    const std::vector<std::filesystem::path>* local_paths = nullptr;  // one per manifest file
    std::vector<std::size_t> queue;                               // positions, in download order
    HttpContext http;
    EventSender events;
};

struct DownloadOutcome {
    std::vector<std::pair<std::string, CacheEntry>> new_entries;  // one per file moved into place
    std::optional<Error> error;                                   // the first failure, if any
};

// Returns after every thread of the phase has ended.
DownloadOutcome run_download_phase(const DownloadPhase& phase);

// One file: GET its URL, stream it into "{local}.ptdl" hashing on the fly, compare the digest,
// move it into place. Nothing is written through a link under `playtest_dir`, and never more
// than the manifest's size. `on_bytes` sees every piece as it is written.
Status download_one_file(const HttpContext& http, const std::string& slug, const FileEntry& file,
                         const std::filesystem::path& playtest_dir, const std::filesystem::path& local,
                         const std::function<void(std::size_t)>& on_bytes);

}  // namespace brenmoor
