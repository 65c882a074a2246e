// A verified download: the body streams into a temporary file beside its destination while it
// is hashed, and the file moves into place only when its BLAKE3 digest is the expected one.
// The sync's files and the client's own update both arrive this way.
//
//   auto done = download_verified(http, request, open_target, on_bytes);
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "lib/blake3_hash.hpp"
#include "lib/error.hpp"
#include "net/http.hpp"
#include "sync/local_files.hpp"

namespace brenmoor {

// Where a download lands and what it must be.
struct DownloadTarget {
    OpenFolder folder;                       // the destination's folder, already open
    std::filesystem::path name;              // the destination's name in it
    std::filesystem::path shown;             // how errors name the destination
    std::string expected_blake3;             // lower-case hex
    std::optional<std::uint64_t> max_size;   // a longer body is refused before it is written
    std::optional<std::uint32_t> mode = {};  // permission bits set through the written file's descriptor
};

// A partial download taken up again: opened once, its bytes so far hashed from that descriptor.
// The request asks for the rest ("Range: bytes={offset}-"), which is appended through the same
// descriptor. When the answer shows the partial was not the start of this file (416 for the
// range, another range than the rest, a digest of the joined file that differs) or the partial
// changed after it was hashed, `rejected` is set: the caller then downloads the file whole.
struct ResumePoint {
    NewFile partial;
    std::uint64_t offset = 0;
    Blake3Hasher hasher;
    std::string prefix_digest;  // of the first `offset` bytes, as hashed
    bool rejected = false;
    // Told the partial's size when the answer continues it: those bytes count as arrived.
    std::function<void(std::uint64_t)> on_taken_up = {};
};

// Whether a 206 answer's Content-Range is the rest of a file from `offset` on: "bytes
// {offset}-{last}/{size}" with last = size - 1.
bool range_continues(const std::optional<std::string>& content_range, std::uint64_t offset);

// Called with the response head before anything is written; opens the destination's folder
// and says what to expect (an update learns its digest from a header).
using TargetOpener = std::function<Result<DownloadTarget>(const StreamHead& head)>;

// Feeds the first `size` bytes of an open file into `hasher` (1 MiB at a time; a stop request
// ends it): false when the file is shorter or cannot be read.
bool hash_open_prefix(const NewFile& file, std::uint64_t size, Blake3Hasher& hasher, std::stop_token stop);
// The digest of the first `size` bytes of an open file; none when they cannot be read or on a stop.
std::optional<std::string> open_prefix_digest(const NewFile& file, std::uint64_t size, std::stop_token stop);

// GETs `request` into "{name}.ptdl" (created anew, never through a link; with `resume` and a 206
// answer that continues it, appended to through the partial's own descriptor), hashing on the fly, then compares the digest and moves
// the file into place. A 200 answer to a resumed request replaces the partial with the whole body. `on_bytes` sees the size of every
// piece as it is written. A mismatch, or a body longer than `max_size`, removes the partial
// file and fails with "hash mismatch for {shown}: expected {expected}, got {actual}" (for a
// longer body: "got a body longer than {max_size} bytes"). Returns the number of bytes.
Result<std::uint64_t> download_verified(const HttpContext& http, const HttpRequest& request,
                                        const TargetOpener& open_target,
                                        const std::function<void(std::size_t)>& on_bytes,
                                        ResumePoint* resume = nullptr, std::stop_token stop = {});

}  // namespace brenmoor
