#include "sync/verified_download.hpp"

#include <tuple>
#include <utility>

#include "lib/blake3_hash.hpp"
#include "lib/files.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

fs::path partial_download_name(const fs::path& name) {
    fs::path partial = name;
    partial += path_from_utf8(std::string(kPartialDownloadSuffix));
    return partial;
}

namespace {

// The destination and the partial file while the body streams in.
struct Transfer {
    std::optional<DownloadTarget> target;
    fs::path partial;
    NewFile out;
    Blake3Hasher hasher;
    std::uint64_t received = 0;
    bool too_long = false;
};

Status begin(Transfer& transfer, const StreamHead& head, const TargetOpener& open_target) {
    auto target = open_target(head);
    if (!target) return target.error();
    transfer.target = std::move(*target);
    transfer.partial = partial_download_name(transfer.target->name);
    auto created = create_new_file(transfer.target->folder, transfer.partial);
    if (!created) return created.error();
    transfer.out = std::move(*created);
    return Ok{};
}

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

Result<std::uint64_t> download_verified(const HttpContext& http, const HttpRequest& request,
                                        const TargetOpener& open_target,
                                        const std::function<void(std::size_t)>& on_bytes) {
    Transfer transfer;
    StreamSink sink;
    sink.on_head = [&](const StreamHead& head) { return begin(transfer, head, open_target); };
    sink.on_chunk = [&](std::string_view chunk) { return take_chunk(transfer, chunk, on_bytes); };
    const auto sent = send_streaming(http, request, sink);
    if (transfer.too_long) {
        std::ignore = close_new_file(transfer.out);
        std::ignore = remove_in(transfer.target->folder, transfer.partial);
        return mismatch(*transfer.target,
                        "a body longer than " + std::to_string(*transfer.target->max_size) + " bytes");
    }
    // A failed transfer leaves its partial file; the next attempt replaces it.
    if (!sent) return sent.error();

    // The head has been handled: a successful transfer always starts with it.
    const DownloadTarget& target = *transfer.target;
    if (Status closed = close_new_file(transfer.out); !closed) return closed.error();
    const std::string actual = transfer.hasher.finish();
    if (actual != target.expected_blake3) {
        std::ignore = remove_in(target.folder, transfer.partial);
        return mismatch(target, actual);
    }
    if (Status moved = move_in(target.folder, transfer.partial, target.name); !moved) {
        return with_context(moved.error(), "moving " + path_text(transfer.out.path) + " into place");
    }
    return transfer.received;
}

}  // namespace brenmoor
