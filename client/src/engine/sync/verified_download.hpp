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
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "net/http.hpp"
#include "sync/local_files.hpp"

namespace brenmoor {

// What a download in progress is called: "{name}.ptdl" beside the file it becomes. Clean-up
// treats a leftover one as any other stray file.
inline constexpr std::string_view kPartialDownloadSuffix = ".ptdl";

// "{name}.ptdl"
std::filesystem::path partial_download_name(const std::filesystem::path& name);

// Where a download lands and what it must be.
struct DownloadTarget {
    OpenFolder folder;                       // the destination's folder, already open
    std::filesystem::path name;              // the destination's name in it
    std::filesystem::path shown;             // how errors name the destination
    std::string expected_blake3;             // lower-case hex
    std::optional<std::uint64_t> max_size;   // a longer body is refused before it is written
};

// Called with the response head before anything is written; opens the destination's folder
// and says what to expect (an update learns its digest from a header).
using TargetOpener = std::function<Result<DownloadTarget>(const StreamHead& head)>;

// GETs `request` into "{name}.ptdl" (created anew, never through a link), hashing on the fly,
// then compares the digest and moves the file into place. `on_bytes` sees the size of every
// piece as it is written. A mismatch, or a body longer than `max_size`, removes the partial
// file and fails with "hash mismatch for {shown}: expected {expected}, got {actual}" (for a
// longer body: "got a body longer than {max_size} bytes"). Returns the number of bytes.
Result<std::uint64_t> download_verified(const HttpContext& http, const HttpRequest& request,
                                        const TargetOpener& open_target,
                                        const std::function<void(std::size_t)>& on_bytes);

}  // namespace brenmoor
