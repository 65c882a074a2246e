/*
 * Streams an HTTP body into a partial file while hashing it, and gives the file its final name
 * only after the digest has matched. download_verified() hands send_streaming() a sink whose
 * callbacks share one Transfer: the head goes to begin(), which opens the target and either
 * continues a partial or creates a new one, and each piece of the body goes to take_chunk(). Once
 * the body is in, the steps run in a fixed order: recheck a resumed prefix, set the mode, close,
 * compare the digest, move.
 */
#include "sync/verified_download.hpp"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/blake3_hash.hpp"
#include "lib/files.hpp"
#include "lib/strings.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

// The destination and the partial file while the body streams in.
struct Transfer {
    // Borrowed from the caller, and null when there is no partial to take up. begin() moves its
    // open file into `out`; a partial found unfit is reported back through `rejected`.
    ResumePoint* resume = nullptr;
    bool resumed = false;  // appending to the partial
    // Empty until the head has arrived and the opener has accepted it. take_chunk() reads it
    // unchecked, so the head has to come before any piece of the body.
    std::optional<DownloadTarget> target;
    fs::path partial;
    NewFile out;
    Blake3Hasher hasher;
    // Counts the whole file so far, a resumed prefix included, because both the length limit and
    // the returned size are about the whole file.
    std::uint64_t received = 0;
    // Tells this stop from a failed transfer: here the partial is removed, there it is kept.
    bool too_long = false;
};

// A resumed request goes on with the partial only on a 206. Any other accepted head, such as a 200
// with the whole body, falls through to a newly created file with a fresh hasher and a count of
// zero.
Status begin(Transfer& transfer, const StreamHead& head, const TargetOpener& open_target) {
    auto target = open_target(head);
    if (!target) return target.error();
    transfer.target = std::move(*target);
    transfer.partial = partial_download_name(transfer.target->name);
    if (ResumePoint* resume = transfer.resume; resume != nullptr && head.status == 206) {
        if (!range_continues(head.header("content-range"), resume->offset)) {
            resume->rejected = true;
            return make_error("the server sent another part of " + path_text(transfer.target->shown) +
                              " than the rest from byte " + std::to_string(resume->offset));
        }
        // Grown or cut since it was hashed: its bytes are not the ones hashed.
        if (open_file_size(resume->partial) != resume->offset) {
            resume->rejected = true;
            return make_error(path_text(resume->partial.path) + " changed after it was hashed");
        }
        // The open file itself is handed over instead of being opened again by name, so the new
        // bytes join the very file that was hashed. The hasher already holds the prefix and needs
        // only the pieces still to come.
        transfer.out = std::move(resume->partial);
        transfer.hasher = resume->hasher;
        transfer.received = resume->offset;
        transfer.resumed = true;
        return Ok{};
    }
    auto created = create_new_file(transfer.target->folder, transfer.partial);
    if (!created) return created.error();
    transfer.out = std::move(*created);
    return Ok{};
}

// The length is checked before the piece is hashed or written: with a limit of 10 and 8 bytes
// received, a piece of 3 is refused whole. `on_bytes` hears of a piece only after it was written,
// so progress does not count bytes that failed to reach the file.
Status take_chunk(Transfer& transfer, std::string_view chunk, const std::function<void(std::size_t)>& on_bytes) {
    const auto& limit = transfer.target->max_size;
    // A body longer than expected cannot be the file: stop before writing past it.
    if (limit && chunk.size() > *limit - transfer.received) {
        transfer.too_long = true;
        return make_error("body longer than expected");
    }
    transfer.received += chunk.size();
    transfer.hasher.update(chunk);
    if (Status written = write_new_file(transfer.out, chunk); !written) return written;
    if (on_bytes) on_bytes(chunk.size());
    return Ok{};
}

Error mismatch(const DownloadTarget& target, const std::string& got) {
    return make_error("hash mismatch for " + path_text(target.shown) + ": expected " + target.expected_blake3 +
                      ", got " + got);
}

}  // namespace

// After false the hasher may already hold some of the pieces, so its state must not be used any
// further.
bool hash_open_prefix(const NewFile& file, std::uint64_t size, Blake3Hasher& hasher, std::stop_token stop) {
    return read_open_file_pieces(file, 0, size, stop, [&](std::string_view piece) -> Status {
               hasher.update(piece);
               return Ok{};
           })
        .ok();
}

// None stands for a read failure and for a stop alike; a caller that has to tell them apart must
// ask the stop token, as download_verified() does.
std::optional<std::string> open_prefix_digest(const NewFile& file, std::uint64_t size, std::stop_token stop) {
    Blake3Hasher hasher;
    if (!hash_open_prefix(file, size, hasher, std::move(stop))) return std::nullopt;
    return hasher.finish();
}

bool range_continues(const std::optional<std::string>& content_range, std::uint64_t offset) {
    if (!content_range) return false;
    // The dash belongs to the prefix, so that offset 100 does not match "bytes 1001-". For "bytes
    // 100-999/1000" the rest is "999/1000", which gives a last byte of 999 and a size of 1000.
    const std::string prefix = "bytes " + std::to_string(offset) + "-";
    if (!content_range->starts_with(prefix)) return false;
    const std::string_view rest = std::string_view(*content_range).substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const std::optional<std::uint64_t> last = parse_u64(rest.substr(0, slash));
    const std::optional<std::uint64_t> size = parse_u64(rest.substr(slash + 1));
    // A zero total would make any last byte "the end" once one is added to it.
    return last && size && *size > 0 && *last >= offset && *last == *size - 1;
}

Result<std::uint64_t> download_verified(const HttpContext& http, const HttpRequest& request,
                                        const TargetOpener& open_target,
                                        const std::function<void(std::size_t)>& on_bytes, ResumePoint* resume,
                                        std::stop_token stop) {
    Transfer transfer;
    transfer.resume = resume;
    StreamSink sink;
    sink.on_head = [&](const StreamHead& head) {
        Status begun = begin(transfer, head, open_target);
        // The bytes already there count as arrived.
        if (begun && transfer.resumed && resume->on_taken_up) resume->on_taken_up(transfer.received);
        return begun;
    };
    sink.on_chunk = [&](std::string_view chunk) { return take_chunk(transfer, chunk, on_bytes); };
    sink.stop = stop;
    const auto sent = send_streaming(http, request, sink);
    // Looked at before `sent`, because the branch for a failed transfer would leave the overlong
    // partial in place.
    if (transfer.too_long) {
        std::ignore = close_new_file(transfer.out);
        std::ignore = remove_in(transfer.target->folder, transfer.partial);
        return mismatch(*transfer.target,
                        "a body longer than " + std::to_string(*transfer.target->max_size) + " bytes");
    }
    // A failed transfer leaves its partial file, for the next attempt to take up or replace.
    if (!sent) {
        // A 416 says that the range starts beyond the server's file, so the partial cannot be its
        // beginning. Other failures do not set `rejected` here, and the partial stays usable.
        if (resume != nullptr && sent.error().http && sent.error().http->code == 416) resume->rejected = true;
        return sent.error();
    }

    // A successful transfer has always delivered its head; this guards the rule, not a case.
    if (!transfer.target) return make_error(std::string(kNoHeadText));
    const DownloadTarget& target = *transfer.target;
    if (transfer.resumed) {
        // The final digest alone would miss a changed prefix. The hasher took over a state
        // computed earlier, so if the first 100 bytes were rewritten on disk since then, it would
        // still give the digest of the old ones. Reading them again through the same descriptor
        // compares what the file really holds.
        const std::optional<std::string> prefix = open_prefix_digest(transfer.out, resume->offset, stop);
        if (!prefix && stop.stop_requested()) return make_error("stopped");  // kept for the next sync
        // A prefix that could not be read is none, which differs from every digest, so it is
        // rejected as well.
        if (prefix != resume->prefix_digest) {
            // Rewritten between its hashing and now: the joined file is not the one hashed.
            resume->rejected = true;
            std::ignore = close_new_file(transfer.out);
            std::ignore = remove_in(target.folder, transfer.partial);
            return make_error(path_text(transfer.out.path) + " changed after it was hashed");
        }
    }
    // Set while the descriptor is still open and before the move, so the file has its permissions
    // from the moment it appears under its final name.
    if (target.mode) {
        if (Status moded = set_open_file_mode(transfer.out, *target.mode); !moded) return moded.error();
    }
    // A close can still report a write that failed late, so its result counts before the file is
    // moved.
    if (Status closed = close_new_file(transfer.out); !closed) return closed.error();
    const std::string actual = transfer.hasher.finish();
    if (actual != target.expected_blake3) {
        // A joined file that does not match may be the partial's fault, so the caller is told to
        // fetch it whole. After a whole body there is no partial to blame.
        if (transfer.resumed) resume->rejected = true;
        std::ignore = remove_in(target.folder, transfer.partial);
        return mismatch(target, actual);
    }
    if (Status moved = move_in(target.folder, transfer.partial, target.name); !moved) {
        return with_context(moved.error(), "moving " + path_text(transfer.out.path) + " into place");
    }
    // Includes the resumed bytes: 900 bytes added to a partial of 100 return 1000.
    return transfer.received;
}

}  // namespace brenmoor
