#include "sync/old_chunks.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace brenmoor {

namespace {

constexpr std::uint64_t kStretchBytes = 16 * 1024 * 1024;
constexpr std::size_t kMostThreads = 16;
// Of a stretch's cuts, the first ones, where the cutting before it may meet it.
constexpr std::size_t kMeetingCuts = 64;

// One stretch of the old file and what its own cutting found.
struct Stretch {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    OldChunkSearch search;                  // its `at`: where the chunk cut at `end` began
    std::vector<std::uint64_t> first_cuts;  // where its first chunks begin, `begin` first
    std::optional<Chunker> chunker;         // as it was at `end`
};

// Feeds the file's bytes [from, to) to a chunker: `take` gets each piece's chunks, and ends the
// reading early by answering false (the read then fails, which the caller tells apart).
template <class Take>
Status feed(const NewFile& file, std::uint64_t from, std::uint64_t to, Chunker& chunker, const std::stop_token& stop,
            Take&& take) {
    std::vector<ChunkRecord> records;
    return read_open_file_pieces(file, from, to - from, stop, [&](std::string_view piece) -> Status {
        chunker.update(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), records);
        const bool more = take(records);
        records.clear();
        return more ? Status(Ok{}) : Status(make_error("met"));
    });
}

// A chunker that begins a chunk at `begin`, told of the zip headers that reach past it.
Result<Chunker> chunker_at(const NewFile& file, const ChunkParams& params, std::uint64_t begin,
                           const std::stop_token& stop) {
    Chunker chunker(params, begin);
    if (!params.zip_members || begin == 0) return chunker;
    const std::uint64_t from = begin - std::min(begin, kZipLookBehind);
    std::string before;
    const Status read = read_open_file_pieces(file, from, begin - from, stop, [&](std::string_view piece) -> Status {
        before += piece;
        return Ok{};
    });
    if (!read) return read.error();
    chunker.look_behind(reinterpret_cast<const std::uint8_t*>(before.data()), before.size());
    return chunker;
}

Status cut_stretch(const NewFile& file, const ChunkParams& params, Stretch& stretch, const std::stop_token& stop) {
    auto chunker = chunker_at(file, params, stretch.begin, stop);
    if (!chunker) return chunker.error();
    stretch.first_cuts.push_back(stretch.begin);
    Status read = feed(file, stretch.begin, stretch.end, *chunker, stop, [&](const std::vector<ChunkRecord>& records) {
        std::uint64_t cut = stretch.search.at;
        for (const ChunkRecord& record : records) {
            cut += record.length;
            if (stretch.first_cuts.size() < kMeetingCuts) stretch.first_cuts.push_back(cut);
        }
        add_old_chunks(stretch.search, records);
        return true;
    });
    if (!read) return read;
    stretch.chunker = std::move(*chunker);
    return Ok{};
}

// Carries the cutting that reached `next.begin` (`carry`, its chunk begun at `search.at`) on into
// `next` until it cuts where `next` also cut (true), or through the whole of `next` (false).
Result<bool> carry_into(const NewFile& file, Chunker& carry, OldChunkSearch& search, const Stretch& next,
                        const std::stop_token& stop) {
    const auto meets = [&](std::uint64_t at) {
        return std::binary_search(next.first_cuts.begin(), next.first_cuts.end(), at);
    };
    if (search.at == next.begin) return true;
    bool met = false;
    const Status read = feed(file, next.begin, next.end, carry, stop, [&](const std::vector<ChunkRecord>& records) {
        for (const ChunkRecord& record : records) {
            add_old_chunks(search, std::span(&record, 1));
            if (meets(search.at)) {
                met = true;
                return false;
            }
        }
        return true;
    });
    if (met) return true;
    if (!read) return read.error();
    return false;
}

std::vector<Stretch> split_into_stretches(std::uint64_t size, std::size_t count, const OldChunkSearch& search) {
    std::vector<Stretch> stretches(count);
    for (std::size_t i = 0; i < count; ++i) {
        stretches[i].begin = size * i / count;
        stretches[i].end = size * (i + 1) / count;
        stretches[i].search = {search.wanted, {}, stretches[i].begin};
    }
    return stretches;
}

// Every stretch cut, each on a thread of its own (the first on this one).
bool cut_stretches(const NewFile& file, const ChunkParams& params, std::vector<Stretch>& stretches,
                   const std::stop_token& stop) {
    std::atomic<bool> failed = false;
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 1; i < stretches.size(); ++i) {
            threads.emplace_back([&, i] {
                if (!cut_stretch(file, params, stretches[i], stop)) failed = true;
            });
        }
        if (!cut_stretch(file, params, stretches[0], stop)) failed = true;
        // Leaving this scope joins every thread.
    }
    return !failed.load();
}

// Of equal chunks found in several places, the first in the file.
void keep_first(OldChunks& into, const OldChunks& more) {
    for (const auto& [digest, where] : more) {
        auto [at, added] = into.try_emplace(digest, where);
        if (!added && where.offset < at->second.offset) at->second = where;
    }
}

}  // namespace

std::size_t old_chunk_threads(std::uint64_t size) {
    const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
    const auto stretches = static_cast<std::size_t>(std::max<std::uint64_t>(size / kStretchBytes, 1));
    return std::min({cores, kMostThreads, stretches});
}

std::optional<OldChunks> find_old_chunks(const NewFile& file, std::uint64_t size, const ChunkIndex& index,
                                         std::stop_token stop, std::size_t threads) {
    const OldChunkSearch wanted = start_old_chunk_search(index);
    std::vector<Stretch> stretches = split_into_stretches(size, std::max<std::size_t>(threads, 1), wanted);
    if (!cut_stretches(file, index.params, stretches, stop)) return std::nullopt;
    // The cutting from the start of the file, carried through the joins.
    Chunker carry = std::move(*stretches[0].chunker);
    OldChunkSearch chain = std::move(stretches[0].search);
    for (std::size_t i = 1; i < stretches.size(); ++i) {
        const auto met = carry_into(file, carry, chain, stretches[i], stop);
        if (!met) return std::nullopt;
        keep_first(chain.found, stretches[i].search.found);
        if (*met) {
            carry = std::move(*stretches[i].chunker);
            chain.at = stretches[i].search.at;
        }
    }
    std::vector<ChunkRecord> last;
    carry.finish(last);
    add_old_chunks(chain, last);
    return std::move(chain.found);
}

}  // namespace brenmoor
