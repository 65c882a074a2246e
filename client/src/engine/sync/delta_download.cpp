#include "sync/delta_download.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

#include "lib/blake3_hash.hpp"
#include "lib/files.hpp"
#include "sync/byteranges.hpp"
#include "sync/delta_plan.hpp"
#include "sync/old_chunks.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

// The partial file being written, and what has been told about it.
struct DeltaWrite {
    NewFile out;
    // Covers everything in the partial so far, a resumed beginning included, so bytes must arrive
    // in file order.
    Blake3Hasher hasher;
    // Borrowed from the caller, who must keep it alive during the write. It has to be set before
    // the first tell.
    const ByteSink* on_bytes = nullptr;
    // Both totals record what the sink was told, so that take_back can cancel exactly that much.
    std::int64_t told_transferred = 0;
    std::int64_t told_local = 0;

    // Writes and hashes bytes; those from the network are told as they come, local ones were
    // told when the plan was made (so that the time left counts the network's bytes only).
    Status put(std::string_view bytes, bool transferred) {
        // Hashes only after a successful write, so that the digest never runs ahead of the file.
        if (Status written = write_new_file(out, bytes); !written) return written;
        hasher.update(bytes);
        if (transferred) tell(static_cast<std::int64_t>(bytes.size()), true);
        return Ok{};
    }
    void tell(std::int64_t bytes, bool transferred) {
        (transferred ? told_transferred : told_local) += bytes;
        // The pointer is set but the function behind it may be empty; the totals are then still
        // kept.
        if (*on_bytes) (*on_bytes)(bytes, transferred);
    }
    // Tells the negative of each total: after 300 bytes it tells -300, which also brings the total
    // back to 0, so a second call tells nothing.
    void take_back() {
        if (told_transferred != 0) tell(-told_transferred, true);
        if (told_local != 0) tell(-told_local, false);
    }
};

Error stopped() { return make_error("stopped"); }

Status copy_range(const NewFile& old, std::uint64_t from, std::uint64_t length, DeltaWrite& write,
                  const std::stop_token& stop) {
    return read_open_file_pieces(old, from, length, stop, [&](std::string_view piece) { return write.put(piece, false); });
}

// Hashes what a clone wrote, read back through the new file's own descriptor.
Status hash_written(DeltaWrite& write, std::uint64_t size, const std::stop_token& stop) {
    return read_open_file_pieces(write.out, 0, size, stop, [&](std::string_view piece) -> Status {
        write.hasher.update(piece);
        return Ok{};
    });
}

// Whether a Content-Range is exactly "bytes {first}-{last}/{size}".
bool range_is(const std::optional<std::string>& content_range, std::uint64_t first, std::uint64_t last,
              std::uint64_t size) {
    // A missing header compares unequal to any text, so it counts as a mismatch.
    return content_range == "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
}

Status fetch_range(const HttpContext& http, const FileRoute& route, const FileEntry& file, std::uint64_t from,
                   std::uint64_t length, DeltaWrite& write, const std::stop_token& stop) {
    const std::uint64_t last = from + length - 1;
    HttpRequest request = file_request(http, route, file);
    request.headers.push_back({"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(last)});
    std::uint64_t received = 0;
    StreamSink sink;
    sink.on_head = [&](const StreamHead& head) -> Status {
        if (head.status != 206 || !range_is(head.header("content-range"), from, last, file.size)) {
            return make_error("the server did not answer with the range asked for");
        }
        return Ok{};
    };
    sink.on_chunk = [&](std::string_view chunk) -> Status {
        if (chunk.size() > length - received) return make_error("the server sent more than the range asked for");
        received += chunk.size();
        return write.put(chunk, true);
    };
    sink.stop = stop;
    if (auto sent = send_streaming(http, request, sink); !sent) return sent.error();
    if (received != length) return make_error("the server sent less than the range asked for");
    return Ok{};
}

// How many ranges one request asks for: a list in one Range header, answered as
// multipart/byteranges, so that scattered changes cost a few round trips, not one each.
constexpr std::size_t kRangesPerRequest = 64;

// The fetched segments [begin, end) of the plan, with the copied ones between them, through one
// request for all of their ranges. False in `listed` when the server answered the list with
// anything but multipart/byteranges (it may not support lists): nothing was written then, and
// the caller asks for each range alone.
Status fetch_ranges(const HttpContext& http, const FileRoute& route, const FileEntry& file, const NewFile& old,
                    const std::vector<DeltaSegment>& segments, std::size_t begin, std::size_t end, DeltaWrite& write,
                    const std::stop_token& stop, bool& listed) {
    std::string ranges;
    std::vector<std::size_t> fetched;  // positions in `segments` of the ranges asked for, in order
    for (std::size_t i = begin; i < end; ++i) {
        if (segments[i].copy) continue;
        ranges += (ranges.empty() ? "bytes=" : ",") + std::to_string(segments[i].from) + "-" +
                  std::to_string(segments[i].from + segments[i].length - 1);
        fetched.push_back(i);
    }
    HttpRequest request = file_request(http, route, file);
    request.headers.push_back({"Range", ranges});
    ByteRangesReader reader;
    std::size_t part = 0;        // of `fetched`: the next one to arrive
    std::size_t written_to = begin;  // segments before it are in the file
    std::uint64_t left = 0;      // bytes of the current part still to come
    reader.on_part = [&](std::uint64_t first, std::uint64_t last) -> Status {
        if (left != 0 || part >= fetched.size()) return make_error("the server sent other ranges than those asked for");
        const DeltaSegment& want = segments[fetched[part]];
        if (first != want.from || last != want.from + want.length - 1) {
            return make_error("the server sent other ranges than those asked for");
        }
        for (; written_to < fetched[part]; ++written_to) {
            const DeltaSegment& copy = segments[written_to];
            if (Status s = copy_range(old, copy.from, copy.length, write, stop); !s) return s;
        }
        written_to = fetched[part] + 1;
        left = want.length;
        ++part;
        return Ok{};
    };
    reader.on_bytes = [&](std::string_view bytes) -> Status {
        left -= bytes.size();
        return write.put(bytes, true);
    };
    StreamSink sink;
    sink.on_head = [&](const StreamHead& head) -> Status {
        const auto boundary = byteranges_boundary(head.header("content-type"));
        listed = head.status == 206 && boundary.has_value();
        if (!listed) return make_error("the server did not answer a list of ranges");
        reader.boundary = *boundary;
        return Ok{};
    };
    sink.on_chunk = [&](std::string_view chunk) { return reader.feed(chunk); };
    sink.stop = stop;
    if (auto sent = send_streaming(http, request, sink); !sent) return sent.error();
    if (!reader.finished() || part != fetched.size() || left != 0) {
        return make_error("the server sent less than the ranges asked for");
    }
    return Ok{};
}

// The partial to write into: the resumed one (its bytes told as taken up), or a new one.
Result<DeltaWrite> open_write(const DeltaTarget& target, std::optional<ResumePoint>& resume, const ByteSink& on_bytes) {
    DeltaWrite write;
    write.on_bytes = &on_bytes;
    if (resume) {
        write.out = std::move(resume->partial);
        // The hash state comes along with the partial, so hashing goes on from the offset without
        // reading the beginning again.
        write.hasher = resume->hasher;
        write.tell(static_cast<std::int64_t>(resume->offset), false);
        return write;
    }
    auto created = create_new_file(*target.folder, partial_download_name(target.name));
    if (!created) return created.error();
    write.out = std::move(*created);
    return write;
}

// The end of the batch of segments that starts at `begin` (a fetched one): up to
// kRangesPerRequest fetched segments and the copied ones between them.
std::size_t batch_end(const std::vector<DeltaSegment>& segments, std::size_t begin) {
    std::size_t end = begin;
    std::size_t fetches = 0;
    for (std::size_t i = begin; i < segments.size(); ++i) {
        if (!segments[i].copy) {
            if (fetches == kRangesPerRequest) break;
            ++fetches;
            end = i + 1;
        }
    }
    return end;
}

// Writes every segment of the plan: copies from the old file, ranges in lists of up to
// kRangesPerRequest, one range a request from a server that does not answer lists. A stop is
// told apart by the caller.
Status write_segments(const HttpContext& http, const FileRoute& route, const FileEntry& file, const NewFile& old,
                      const DeltaPlan& plan, DeltaWrite& write, const std::stop_token& stop) {
    const std::vector<DeltaSegment>& segments = plan.segments;
    bool lists = true;
    for (std::size_t i = 0; i < segments.size();) {
        if (stop.stop_requested()) return stopped();
        const DeltaSegment& segment = segments[i];
        const std::size_t end = segment.copy ? i + 1 : batch_end(segments, i);
        const bool alone = segment.copy || end == i + 1 || !lists;
        if (!alone) {
            bool listed = false;
            Status done = fetch_ranges(http, route, file, old, segments, i, end, write, stop, listed);
            if (done) {
                i = end;
                continue;
            }
            if (listed) return done;
            lists = false;  // nothing was written: the same segments one by one
        }
        Status done = segment.copy ? copy_range(old, segment.from, segment.length, write, stop)
                                   : fetch_range(http, route, file, segment.from, segment.length, write, stop);
        if (!done) return done;
        ++i;
    }
    return Ok{};
}

// Closes the partial and moves it into place when everything was written and its digest is the
// file's; otherwise removes it and takes back what was told.
Result<DeltaResult> finish_write(const FileEntry& file, const DeltaTarget& target, DeltaWrite& write, Status written) {
    const fs::path partial = partial_download_name(target.name);
    if (written) {
        // Closing can still fail, and then counts as a failed write. The partial is closed on both
        // branches before it is removed or moved.
        written = close_new_file(write.out);
    } else {
        std::ignore = close_new_file(write.out);
    }
    // The final check on the content: a copied piece that changed meanwhile or wrong bytes from
    // the server show up here.
    if (!written || write.hasher.finish() != file.blake3) {
        std::ignore = remove_in(*target.folder, partial);
        write.take_back();
        return DeltaResult::Unavailable;
    }
    if (Status moved = move_in(*target.folder, partial, target.name); !moved) {
        return with_context(moved.error(), "moving " + path_text(write.out.path) + " into place");
    }
    return DeltaResult::Done;
}

}  // namespace

Result<std::optional<ChunkIndex>> fetch_chunk_index(const HttpContext& http, const FileRoute& route,
                                                    const FileEntry& file) {
    using Fetched = Result<std::optional<ChunkIndex>>;
    const Fetched none = std::optional<ChunkIndex>();
    const HttpRequest request = chunk_index_request(http, route, file);
    const auto reply = send(http, request);
    const bool strict = route.content_host();
    if (!reply) return strict ? Fetched(reply.error()) : none;
    if (reply->status != 200) {
        if (!strict || reply->status == 404) return none;
        return make_error(status_line(reply->status) + " from " + request.url);
    }
    auto index = decode_chunk_index(reply->body);
    if (!index || index->file_size != file.size || !acceptable_delta_params(index->params)) {
        if (strict) return make_error("the chunk index " + request.url + " does not fit the file");
        return none;
    }
    return std::optional<ChunkIndex>(std::move(*index));
}

Result<DeltaResult> download_delta(const HttpContext& http, const FileRoute& route, const FileEntry& file,
                                   const DeltaTarget& target, std::optional<ResumePoint>& resume,
                                   const ByteSink& on_bytes, std::stop_token stop) {
    std::optional<OpenPartial> old = open_to_read(target.old_folder ? *target.old_folder : *target.folder, target.name);
    if (!old || old->size == 0) return DeltaResult::Unavailable;
    const auto fetched = fetch_chunk_index(http, route, file);
    if (!fetched) return fetched.error();
    const std::optional<ChunkIndex>& index = *fetched;
    if (!index) return DeltaResult::Unavailable;
    const auto old_chunks = find_old_chunks(old->file, old->size, *index, stop, old_chunk_threads(old->size));
    if (!old_chunks) return stop.stop_requested() ? Result<DeltaResult>(stopped()) : DeltaResult::Unavailable;

    const std::uint64_t start = resume ? resume->offset : 0;
    const std::string prefix_digest = resume ? resume->prefix_digest : std::string();
    const DeltaPlan plan = plan_delta(*index, *old_chunks, start);
    auto write = open_write(target, resume, on_bytes);
    resume.reset();  // used up: whatever comes of it, a whole download starts afresh
    if (!write) return write.error();
    write->tell(static_cast<std::int64_t>(plan.copied), false);

    Status written = write_segments(http, route, file, old->file, plan, *write, stop);
    if (written && start > 0 && open_prefix_digest(write->out, start, stop) != prefix_digest) {
        written = make_error(path_text(write->out.path) + " changed after it was hashed");
    }
    if (!written && stop.stop_requested()) return stopped();  // the partial stays, to be taken up
    old.reset();  // closed before the new file replaces it: Windows refuses to replace an open file
    Result<DeltaResult> finished = finish_write(file, target, *write, written);
    // A content host's bytes that do not make the file are its failure, not a reason to ask it again.
    if (route.content_host() && finished && *finished == DeltaResult::Unavailable) {
        if (!written) return written.error();
        return make_error("hash mismatch for " + path_text(target.shown) + ": the delta from the content host");
    }
    return finished;
}

Result<DeltaResult> copy_local_file(const fs::path& source_root, const std::string& source, const fs::path& playtest_dir,
                                    const FileEntry& file, const fs::path& local, const ByteSink& on_bytes,
                                    std::stop_token stop) {
    auto from_folder = open_parent_inside(source_root, source, false);
    if (!from_folder) return DeltaResult::Unavailable;
    std::optional<OpenPartial> from = open_to_read(*from_folder, last_component(source));
    if (!from || from->size != file.size) return DeltaResult::Unavailable;
    auto folder = open_parent_inside(playtest_dir, file.path, true);
    if (!folder) return DeltaResult::Unavailable;
    const DeltaTarget target{&*folder, last_component(file.path), local};
    if (is_link_in(*folder, target.name)) return DeltaResult::Unavailable;
    std::optional<ResumePoint> none;
    auto write = open_write(target, none, on_bytes);
    if (!write) return DeltaResult::Unavailable;
    write->tell(static_cast<std::int64_t>(from->size), false);
    Status written = clone_open_file(from->file, write->out, from->size)
                         ? hash_written(*write, from->size, stop)
                         : copy_range(from->file, 0, from->size, *write, stop);
    if (!written && stop.stop_requested()) return stopped();
    return finish_write(file, target, *write, std::move(written));
}

}  // namespace brenmoor
