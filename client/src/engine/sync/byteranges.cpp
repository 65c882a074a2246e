/*
 * Splits a multipart/byteranges body into its parts as it streams in, whatever the chunk sizes.
 * The caller sets the boundary, taken from the Content-Type, and passes the chunks to feed in
 * order. feed moves from delimiter to headers to counted bytes and back, and on_headers sets the
 * count that tells it where a part ends. Delimiter and header text waits in pending_ until it is
 * whole, while part bytes go straight to on_bytes.
 */
#include "sync/byteranges.hpp"

#include <algorithm>
#include <cctype>

#include "lib/strings.hpp"

namespace brenmoor {

namespace {

// Checked only while the awaited text is still missing, so one large chunk may exceed it without
// an error.
constexpr std::size_t kMaxPending = 8 * 1024;

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

struct PartRange {
    bool found = false;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// "bytes {first}-{last}/{size}"
PartRange content_range(std::string_view value) {
    value = trimmed(value);
    if (!value.starts_with("bytes ")) return {};
    value.remove_prefix(6);
    // For "4-8/12" the dash is at 1 and the slash at 3, which gives first 4 and last 8; the size
    // after the slash is not read.
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return {};
    const auto first = parse_u64(value.substr(0, dash));
    const auto last = parse_u64(value.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return {};
    return {true, *first, *last};
}

}  // namespace

std::optional<std::string> byteranges_boundary(const std::optional<std::string>& content_type) {
    if (!content_type) return std::nullopt;
    const std::string type = lower(*content_type);
    if (!type.starts_with("multipart/byteranges")) return std::nullopt;
    const std::size_t at = type.find("boundary=");
    if (at == std::string::npos) return std::nullopt;
    // Cut from the original text, since a boundary is case-sensitive; lowering keeps the length,
    // so the offset fits both strings.
    std::string boundary = content_type->substr(at + 9);
    boundary = std::string(trimmed(boundary.substr(0, boundary.find(';'))));
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') boundary = boundary.substr(1, boundary.size() - 2);
    // MIME allows a boundary at most 70 characters.
    if (boundary.empty() || boundary.size() > 70) return std::nullopt;
    return boundary;
}

Status ByteRangesReader::on_headers(std::string_view headers) {
    PartRange range;
    while (!headers.empty()) {
        // The last line comes without its line end, so both the end and the skip past it are
        // clamped to what is left.
        const std::size_t end = std::min(headers.find("\r\n"), headers.size());
        const std::string_view line = headers.substr(0, end);
        headers.remove_prefix(std::min(end + 2, headers.size()));
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && lower(trimmed(line.substr(0, colon))) == "content-range") {
            range = content_range(line.substr(colon + 1));
        }
    }
    if (!range.found) return make_error("a part of the ranges has no Content-Range");
    // Both ends are inclusive: 4-8 is 5 bytes.
    left_ = range.last - range.first + 1;
    state_ = State::Body;
    return on_part ? on_part(range.first, range.last) : Status(Ok{});
}

Status ByteRangesReader::feed(std::string_view chunk) {
    // Without the leading line end, so that a body may open directly with its first delimiter.
    const std::string delimiter = "--" + boundary;
    std::string carried;  // what followed a delimiter or headers in the text held: read on from there
    for (;;) {
        if (state_ == State::Done) return Ok{};  // an epilogue counts for nothing
        if (state_ == State::Body) {
            if (chunk.empty()) return Ok{};
            // Bytes are counted, not searched, so a part may contain the delimiter's own text.
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, chunk.size()));
            if (on_bytes) {
                if (Status s = on_bytes(chunk.substr(0, take)); !s) return s;
            }
            left_ -= take;
            chunk.remove_prefix(take);
            if (left_ == 0) state_ = State::Delimiter;
            continue;
        }
        // Joining the new chunk to the held text finds a delimiter or blank line that was split
        // between chunks.
        pending_.append(chunk);
        chunk = {};
        std::size_t used = 0;
        if (state_ == State::Delimiter) {
            // Before it only a line end (and, before the first part, a preamble).
            const std::size_t at = pending_.find(delimiter);
            if (at == std::string::npos) {
                if (pending_.size() > kMaxPending) return make_error("no delimiter where a part of the ranges ends");
                return Ok{};
            }
            used = at + delimiter.size();
            state_ = State::AfterDelimiter;
        } else if (state_ == State::AfterDelimiter) {
            // Two characters decide between the closing "--" and the line end before another
            // part's headers.
            if (pending_.size() < 2) return Ok{};
            if (pending_.starts_with("--")) {
                state_ = State::Done;
                pending_.clear();
                return Ok{};
            }
            if (!pending_.starts_with("\r\n")) return make_error("bytes after a delimiter of the ranges");
            used = 2;
            state_ = State::Headers;
        } else {
            const std::size_t end = pending_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (pending_.size() > kMaxPending) return make_error("the headers of a part of the ranges are too long");
                return Ok{};
            }
            // Runs before pending_ is cleared, because the headers are a view into it; on success
            // it moves the state to Body.
            if (Status s = on_headers(std::string_view(pending_).substr(0, end)); !s) return s;
            used = end + 4;
        }
        carried = pending_.substr(used);
        pending_.clear();
        chunk = carried;
    }
}

}  // namespace brenmoor
