/*
 * Turns a new file's chunk index and the chunks found in its old version into an ordered list of
 * copies and fetches. A search is started from the index, then fed the old file's records in
 * order, and what it found goes to the planner. The planner walks the new file once, joins
 * neighbouring pieces, and then trades short copies for fetches when there are too many ranges.
 * Nothing here reads a file or sends a request.
 */
#include "sync/delta_plan.hpp"

#include <algorithm>

namespace brenmoor {

namespace {

// Appends a piece, joined to the last one when it continues it.
void append(std::vector<DeltaSegment>& segments, DeltaSegment piece) {
    if (piece.length == 0) return;
    if (!segments.empty()) {
        DeltaSegment& last = segments.back();
        // For a copy, `from` is an offset in the old file, so two copies that are neighbours in
        // the new file stay apart when their sources are not contiguous.
        if (last.copy == piece.copy && last.from + last.length == piece.from) {
            last.length += piece.length;
            return;
        }
    }
    segments.push_back(piece);
}

// Fetches the shortest copied runs that lie between two fetched ranges instead, each joining
// two ranges into one, until no more than `max_requests` ranges are left.
void fill_shortest_gaps(std::vector<DeltaSegment>& segments, std::size_t max_requests, std::uint64_t start) {
    const auto fetches = static_cast<std::size_t>(
        std::count_if(segments.begin(), segments.end(), [](const DeltaSegment& s) { return !s.copy; }));
    if (fetches <= max_requests) return;
    std::vector<std::size_t> gaps;  // copied runs with a fetched range on each side
    for (std::size_t i = 1; i + 1 < segments.size(); ++i) {
        if (segments[i].copy && !segments[i - 1].copy && !segments[i + 1].copy) gaps.push_back(i);
    }
    std::stable_sort(gaps.begin(), gaps.end(),
                     [&](std::size_t a, std::size_t b) { return segments[a].length < segments[b].length; });
    // Each filled gap lowers the number of ranges by one: 5 ranges with a limit of 3 fill the 2
    // shortest gaps.
    gaps.resize(std::min(gaps.size(), fetches - max_requests));
    std::vector<bool> filled(segments.size(), false);
    for (const std::size_t i : gaps) filled[i] = true;
    std::vector<DeltaSegment> joined;
    std::uint64_t new_at = start;  // the segments begin there in the new file
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const DeltaSegment& s = segments[i];
        // A filled copy still holds its old-file offset, but a fetch needs the new file's, hence
        // the running `new_at`.
        append(joined, filled[i] || !s.copy ? DeltaSegment{false, new_at, s.length} : s);
        new_at += s.length;
    }
    segments = std::move(joined);
}

}  // namespace

bool acceptable_delta_params(const ChunkParams& p) {
    constexpr std::uint32_t kSmallest = 4 * 1024;
    constexpr std::uint32_t kLargest = 4 * 1024 * 1024;
    return usable_chunk_params(p) && p.avg_size >= kSmallest && p.avg_size <= kLargest &&
           4ull * p.min_size >= p.avg_size && p.max_size <= 8ull * p.avg_size;
}

OldChunkSearch start_old_chunk_search(const ChunkIndex& index) {
    auto wanted = std::make_shared<WantedChunks>();
    for (const ChunkRecord& chunk : index.chunks) wanted->insert(chunk.digest);
    OldChunkSearch search;
    search.wanted = std::move(wanted);
    return search;
}

void add_old_chunks(OldChunkSearch& search, std::span<const ChunkRecord> records) {
    for (const ChunkRecord& r : records) {
        if (search.wanted->contains(r.digest)) search.found.try_emplace(r.digest, OldChunk{search.at, r.length});
        // Advances past unwanted chunks too, since offsets are sums of lengths; records must
        // therefore arrive without gaps across calls.
        search.at += r.length;
    }
}

DeltaPlan plan_delta(const ChunkIndex& index, const OldChunks& old, std::uint64_t start, std::size_t max_requests) {
    DeltaPlan plan;
    std::uint64_t at = 0;
    for (const ChunkRecord& chunk : index.chunks) {
        const std::uint64_t end = at + chunk.length;
        if (end > start) {
            // With `start` 120, a chunk covering 100 to 150 gives skip 20, so its last 30 bytes
            // are planned.
            const std::uint64_t skip = start > at ? start - at : 0;
            const auto found = old.find(chunk.digest);
            if (found != old.end() && found->second.length == chunk.length) {
                append(plan.segments, {true, found->second.offset + skip, chunk.length - skip});
            } else {
                append(plan.segments, {false, at + skip, chunk.length - skip});
            }
        }
        at = end;
    }
    fill_shortest_gaps(plan.segments, std::max<std::size_t>(max_requests, 1), start);
    // Summed only now, because filling gaps turns copied bytes into fetched ones.
    for (const DeltaSegment& s : plan.segments) (s.copy ? plan.copied : plan.fetched) += s.length;
    return plan;
}

}  // namespace brenmoor
