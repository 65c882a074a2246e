// The download phase of a sync: up to six threads take files from one queue and download each
// verified (sync/verified_download.hpp): streamed into "{path}.ptdl" while it is hashed, and
// moved into place only when its digest matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "lib/records.hpp"
#include "net/http.hpp"
#include "sync/delta_download.hpp"
#include "sync/file_route.hpp"
#include "sync/local_reuse.hpp"
#include "sync/sync_report.hpp"

namespace brenmoor {

struct DownloadPhase {
    std::string slug;
    std::filesystem::path playtest_dir;                           // nothing is written outside it
    const std::vector<FileEntry>* files = nullptr;                // the manifest's files
    const std::vector<std::filesystem::path>* local_paths = nullptr;  // one per manifest file
    std::vector<std::size_t> queue;                               // positions, in download order
    HttpContext http;
    SyncReport report;
    std::stop_token stop;
    // Files to copy from a file of the same content on disk, by position: the copy's source.
    const CopySources* duplicates = nullptr;
    // Other installed playtests' folders: a delta may start from the file at the same path in one
    // of them when this playtest has none.
    const std::vector<std::filesystem::path>* lenders = nullptr;
    // The content host the server named, if any: files come from it until it fails once.
    ContentHost* content = nullptr;
    // Files not in the queue that duplicate one in it: copied from it once it is in place.
    const Followers* followers = nullptr;
};

struct DownloadOutcome {
    std::vector<std::pair<std::string, CacheEntry>> new_entries;  // one per file moved into place
    std::optional<Error> error;                                   // the first failure, if any
    std::uint64_t reused = 0;  // bytes of the files in place that came from the disk, not the network
};

// The line that tells how many files came from the server because the content host failed;
// none when it did not fail (or there was none).
std::optional<std::string> content_fallback_line(const ContentHost* host);

// Returns after every thread of the phase has ended.
DownloadOutcome run_download_phase(const DownloadPhase& phase);

// One file of a playtest: GET it by `route` and download it verified into `local`. Nothing is written
// through a link under `playtest_dir`, and never more than the manifest's size. A partial
// download left by an earlier sync ("{local}.ptdl", shorter than the file) is taken up: its
// bytes are hashed and only the rest is asked for; when the answer shows it was not the start of
// this file, the file is downloaded whole once more. `on_bytes` sees every piece as it is
// written, `transferred` true; the bytes of a partial taken up are told at once, `transferred`
// false; when a partial proves wrong, what its attempt told is taken back (negative). A file of
// 1 MiB or more whose old version is in place goes as a delta when the server offers the file's
// chunk index (sync/delta_download.hpp); chunks copied from the old version are told as bytes on
// disk.
// With `lenders`, a file that is not in place may go as a delta against the file at its path in
// the first lender that holds one. From a content host a range must be answered with that range:
// anything else is the host's failure.
Status download_playtest_file(const HttpContext& http, const FileRoute& route, const FileEntry& file,
                              const std::filesystem::path& playtest_dir, const std::filesystem::path& local,
                              const ByteSink& on_bytes, std::stop_token stop = {},
                              std::span<const std::filesystem::path> lenders = {});

}  // namespace brenmoor
