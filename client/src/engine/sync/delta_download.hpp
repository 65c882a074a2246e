// A file downloaded as a delta against its old version: the server's chunk index of the new
// file (an optional endpoint) says which chunks it is made of; those the old file holds are
// copied from it, the rest fetched as byte ranges, all written in order into "{name}.ptdl" and
// hashed on the way. The file moves into place only when its whole digest matches, as any
// download's does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "lib/chunk_index.hpp"
#include "lib/error.hpp"
#include "lib/records.hpp"
#include "net/http.hpp"
#include "sync/delta_plan.hpp"
#include "sync/file_route.hpp"
#include "sync/local_files.hpp"
#include "sync/verified_download.hpp"

namespace brenmoor {

// Told the size of every piece written: `transferred` true for bytes from the network, false
// for bytes already on disk (a partial taken up, chunks copied from a local file); negative when
// an attempt that did not come to a file is taken back.
using ByteSink = std::function<void(std::int64_t bytes, bool transferred)>;

struct DeltaTarget {
    const OpenFolder* folder = nullptr;  // the file's folder, open
    std::filesystem::path name;          // the file's name in it; its old version is there
    std::filesystem::path shown;         // how errors name the file
    // Where the old version is when not in `folder`: another playtest's folder holding `name`.
    const OpenFolder* old_folder = nullptr;
};

enum class DeltaResult {
    Done,         // the file is in place
    Unavailable,  // no delta could be made: download the file whole (nothing of it stays counted)
};

// The chunk index of `file` when the route offers one that fits it. From the server, any
// failure, any index that does not decode or add up to the file's size, or whose chunk sizes a
// delta is not taken with (acceptable_delta_params), is none. From a content host, only a 404
// is none: any other failure, or an index that does not fit, is the host's failure (an error).
Result<std::optional<ChunkIndex>> fetch_chunk_index(const HttpContext& http, const FileRoute& route,
                                                    const FileEntry& file);

// Downloads `file` as a delta when its old version is at the target and the route has an index.
// With `resume` (a partial of this file, hashed), the delta goes on from its end and the partial
// is used up. An error only for a stop (the partial is kept for the next sync), when the
// verified file cannot be moved into place, or for a failure of a content host (what it wrote
// is removed and taken back).
Result<DeltaResult> download_delta(const HttpContext& http, const FileRoute& route, const FileEntry& file,
                                   const DeltaTarget& target, std::optional<ResumePoint>& resume,
                                   const ByteSink& on_bytes, std::stop_token stop);

// Copies `file` from `source` under `source_root` (this playtest's folder or another's), a file
// with the same digest, into `local` under `playtest_dir`, verified as any download: cloned
// where the file system shares extents (the clone then hashed), else copied while hashed.
// Unavailable when the source cannot be read or its bytes are not the file's; an error only for
// a stop or a failed move into place.
Result<DeltaResult> copy_local_file(const std::filesystem::path& source_root, const std::string& source,
                                    const std::filesystem::path& playtest_dir, const FileEntry& file,
                                    const std::filesystem::path& local, const ByteSink& on_bytes,
                                    std::stop_token stop);

}  // namespace brenmoor
