// Fault mode: failures that tests switch on through the control channel (stdin/stdout, one
// JSON object per line). Only reachable when the server runs with --faults.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.hpp"

namespace brenmoor::devserver {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How one playtest file (by manifest path) or the client download (by request path) fails.
struct FileFault {
    std::optional<unsigned> status;  // set: answer with this status and `body` instead
    std::string body;
    std::optional<std::uint64_t> truncate_after;  // close the connection after N body bytes
    std::optional<std::uint64_t> corrupt_offset;  // flip every bit of the byte at K
    std::optional<std::uint64_t> stall_after;     // pause `stall_ms` after N body bytes
    std::uint64_t stall_ms = 0;
    std::uint64_t releases_when_set = 0;  // Faults::stall_releases when set: a later release ends its stalls
    bool chunked = false;  // no declared length: chunked encoding (HTTP/1.0: until the close)
    bool ignore_range = false;  // answer a Range request with the whole file, as a server without range support
    std::string content_encoding;  // set: the file's own bytes go out labelled with this encoding
    // The file's zstd copy may be sent (its offsets then count the compressed bytes); without it a
    // file with a fault always goes out as its own bytes.
    bool compressed = false;
};

// A canned answer: for every request to one path (query ignored), or for the next WebSocket
// handshake instead of its real outcome.
struct CannedReply {
    std::string method;  // for a path: empty answers any method; unused for a handshake
    unsigned status = 200;
    Headers headers;
    std::string body;
};

struct LoggedRequest {
    std::string method;
    std::string target;
    Headers headers;  // names lower-cased, in arrival order
    std::string body;
};

struct Faults {
    bool enabled = false;  // false: nothing below is ever consulted or recorded
    std::mutex mutex;
    std::map<std::string, FileFault> files;
    std::map<std::string, CannedReply> replies;
    std::optional<CannedReply> next_handshake;
    // Chunk indexes served wrong, by the file's digest: "lengths" (boundaries moved, the total
    // kept) or "rotate" (the chunks' records in another order).
    std::map<std::string, std::string> chunk_lies;
    std::vector<LoggedRequest> log;
    // Raised by "release_stalls": the stalls of every file fault set before it end, those in
    // progress at once and later ones before they begin.
    std::atomic<std::uint64_t> stall_releases{0};
};

void record_request(Faults& faults, LoggedRequest request);
std::optional<FileFault> file_fault(Faults& faults, const std::string& path);
std::optional<CannedReply> fixed_reply(Faults& faults, const std::string& method,
                                       const std::string& path);
std::optional<std::string> chunk_lie(Faults& faults, const std::string& blake3);
// Takes the one-shot handshake answer, if one is armed.
std::optional<CannedReply> take_handshake_fault(Faults& faults);

}  // namespace brenmoor::devserver
