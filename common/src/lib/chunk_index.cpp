/*
 * Splits a byte stream into chunks at places its content picks, gives each chunk a BLAKE3 digest,
 * and converts the resulting list to and from a little-endian binary index. Chunker::update
 * carries an unfinished chunk's digest state, rolling hash and length from call to call, so the
 * cuts don't depend on how the stream is divided; finish emits what is left. With zip_members set,
 * update first runs ZipMemberCuts::scan over the same bytes, which queues absolute stream offsets
 * that the cutting loop then stops at. Decoding checks the parameters, record count and lengths
 * before it returns an index.
 */
#include "lib/chunk_index.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace brenmoor {

namespace {

// The gear table: 256 values of splitmix64 started from 0. Any chunker that is to find the same
// boundaries needs the same table (the README gives the rule).
constexpr std::array<std::uint64_t, 256> make_gear_table() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0;
    for (auto& value : table) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        value = z ^ (z >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kGear = make_gear_table();

// The top `bits` bits: the gear hash shifts left, so its top bits depend on the last 64 bytes.
constexpr std::uint64_t top_bits(unsigned bits) { return bits == 0 ? 0 : ~std::uint64_t{0} << (64 - bits); }

// The put_ functions write the lowest byte first whatever the host's byte order: put_u32 of
// 0x01020304 appends 04 03 02 01.
void put_u16(std::string& out, std::uint16_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reads a little-endian value back. Nothing is bounds-checked here: the caller must know that at +
// sizeof(T) bytes exist. The cast through uint8_t keeps a char of 0x80 or more from being
// sign-extended over the higher bytes.
template <class T>
T get_le(std::string_view bytes, std::size_t at) {
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
    return v;
}

constexpr std::string_view kMagic = "PTCI";
// Magic, version, digest length, three chunk sizes, file size and chunk count: 32 bytes, or 36
// with the flags.
constexpr std::size_t kHeaderSize = 4 + 2 + 2 + 4 * 3 + 8 + 4;
constexpr std::size_t kFlagsSize = 4;  // version 2 only, after the sizes
constexpr std::size_t kRecordSize = 4 + kChunkDigestBytes;
constexpr std::string_view kZipSignature("PK\x03\x04", 4);

// Finalizing leaves the hasher as it was, so callers that reuse one must initialise it again.
// BLAKE3 output can have any length, and a shorter one is a prefix of a longer one.
ChunkDigest finish_digest(const blake3_hasher& hasher) {
    ChunkDigest digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    return digest;
}

}  // namespace

// Picks the average so that about size / avg records take at most 1 MiB, until the upper clamp is
// reached; beyond that the index grows with the file. Both clamp bounds are powers of two, so the
// average stays one, as usable_chunk_params demands. An average of 4096 gives a minimum of 1024
// and a maximum of 16384.
ChunkParams chunk_params_for_size(std::uint64_t size) {
    constexpr std::uint64_t kIndexBudget = std::uint64_t{1} << 20;
    constexpr std::uint64_t kRecord = 4 + kChunkDigestBytes;
    const std::uint64_t wanted = (size / kIndexBudget + 1) * kRecord;
    const auto avg = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(std::bit_ceil(wanted), 4096, 65536));
    return ChunkParams{avg / 4, avg, avg * 4};
}

// The average must be a power of two because Chunker takes its mask widths from the number of
// trailing zero bits. The ordering keeps the subtractions in Chunker::update from wrapping.
bool usable_chunk_params(const ChunkParams& p) {
    return p.min_size >= 64 && p.min_size <= p.avg_size && p.avg_size <= p.max_size &&
           p.max_size <= 16u * 1024 * 1024 && std::has_single_bit(p.avg_size);
}

bool starts_zip_archive(std::string_view first_bytes) { return first_bytes.substr(0, 4) == kZipSignature; }

// `data` must continue the stream exactly at `seen`. Each signature queues two offsets: the one
// just after its four bytes, and the end of the local header. A signature at 100 with a name of 8
// bytes and no extra field gives 104 and 138. Bytes that match by chance only add cut points.
void ZipMemberCuts::scan(const std::uint8_t* data, std::size_t size) {
    const std::uint64_t piece = seen;  // where data[0] lies
    const std::uint64_t end = seen + size;
    // A byte of this piece, or of the tail just before it.
    const auto byte_at = [&](std::uint64_t at) -> std::uint8_t {
        return at >= piece ? data[at - piece] : tail[at + tail.size() - piece];
    };
    const auto signature_at = [&](std::uint64_t at) {
        for (std::size_t k = 0; k < kZipSignature.size(); ++k) {
            if (byte_at(at + k) != static_cast<std::uint8_t>(kZipSignature[k])) return false;
        }
        return true;
    };
    const auto found = [&](std::uint64_t at) {
        due.push(at + kZipSignature.size());
        waiting.push_back(at);
    };
    // Signatures that begin in the tail, then those wholly in this piece.
    for (; checked_to < piece && checked_to + 4 <= end; ++checked_to) {
        if (signature_at(checked_to)) found(checked_to);
    }
    for (std::size_t j = checked_to >= piece ? checked_to - piece : size; j + 4 <= size; ++j) {
        // Only positions with four bytes left are searched: with size 10 and j 0, those are the
        // seven positions 0 to 6.
        const void* hit = std::memchr(data + j, kZipSignature[0], size - 3 - j);
        if (hit == nullptr) break;
        j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (std::memcmp(data + j, kZipSignature.data(), kZipSignature.size()) == 0) found(piece + j);
    }
    // The last three positions may begin a signature that the next piece completes, so they are
    // looked at again. The test keeps end - 3 from wrapping near offset 0.
    if (end >= 3) checked_to = std::max(checked_to, end - 3);
    // Headers whose name and extra field lengths are all in now end there.
    std::size_t done = 0;
    // A header still waiting ended past the previous piece, so at + 30 > piece and its length
    // fields at 26 to 29 reach back at most three bytes, which is just what the tail holds.
    // Offsets were added in ascending order, so the finished ones are at the front.
    for (; done < waiting.size() && waiting[done] + 30 <= end; ++done) {
        const std::uint64_t at = waiting[done];
        const std::uint64_t name = byte_at(at + 26) | std::uint64_t{byte_at(at + 27)} << 8;
        const std::uint64_t extra = byte_at(at + 28) | std::uint64_t{byte_at(at + 29)} << 8;
        due.push(at + 30 + name + extra);
    }
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(done));
    // The stream's last bytes (none before its first byte, near the start).
    std::array<std::uint8_t, 3> last{};
    for (std::size_t k = 0; k < last.size(); ++k) {
        if (end + k >= last.size()) last[k] = byte_at(end + k - last.size());
    }
    // Replaced only now, because byte_at still reads the old tail when this piece has fewer than
    // three bytes.
    tail = last;
    seen = end;
}

void ZipMemberCuts::drop_through(std::uint64_t at) {
    while (!due.empty() && due.top() <= at) due.pop();
}

Chunker::Chunker(ChunkParams p, std::uint64_t start) : params(p), position(start) {
    zip.seen = zip.checked_to = start;
    // Normalised chunking, level 2: two bits more than the average's before it, two fewer after.
    const unsigned bits = static_cast<unsigned>(std::countr_zero(params.avg_size));
    // An average of 4096 has 12 trailing zeros: the strict mask tests 14 bits (one byte in 16384
    // matches on average), the loose one 10 bits (one in 1024). This pulls chunk lengths towards
    // the average.
    mask_small = top_bits(bits + 2);
    mask_large = top_bits(bits >= 2 ? bits - 2 : 0);
    Blake3Hasher{};  // picks BLAKE3's kernels once, before any thread hashes
    blake3_hasher_init(&hasher);
}

// For a chunker that starts inside a stream: `data` must end exactly at `position`. Scanning those
// earlier bytes finds headers that began before the start but end after it. Call it before the
// first update, since it replaces the whole zip state.
void Chunker::look_behind(const std::uint8_t* data, std::size_t size) {
    if (!params.zip_members) return;
    const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>({size, kZipLookBehind, position}));
    zip = {};
    zip.seen = zip.checked_to = position - kept;
    zip.scan(data + size - kept, kept);
    zip.drop_through(position);
}

// Appends only completed chunks to `out`. `position` stays the offset of data[0] until the end of
// the call, so position + i is the current stream offset.
void Chunker::update(const std::uint8_t* data, std::size_t size, std::vector<ChunkRecord>& out) {
    if (params.zip_members) zip.scan(data, size);
    std::size_t start = 0;  // where the chunk being cut begins in `data` (0: it began before)
    std::size_t i = 0;
    std::uint64_t fp = fingerprint;
    std::uint32_t n = length;
    const std::uint32_t min = params.min_size;
    const std::uint32_t avg = params.avg_size;
    const std::uint32_t max = params.max_size;
    const auto cut = [&] {
        // Bytes of this chunk from earlier calls are already in the hasher, so only those from
        // `start` on are added. Clearing the rolling hash makes later cuts independent of what
        // came before this one, apart from zip offsets.
        blake3_hasher_update(&hasher, data + start, i - start);
        out.push_back({n, finish_digest(hasher)});
        blake3_hasher_init(&hasher);
        start = i;
        fp = 0;
        n = 0;
    };
    while (i < size) {
        std::size_t room = size - i;  // up to the end of the data or the next zip cut
        if (!zip.due.empty()) {
            const std::uint64_t here = position + i;
            if (zip.due.top() <= here) {
                // An offset that comes too early in a chunk is discarded, not postponed. The test
                // uses kZipCutMinimum rather than min_size, as it runs before the minimum is
                // considered.
                zip.drop_through(here);
                if (n >= kZipCutMinimum) {
                    cut();
                    continue;
                }
            }
            // Offsets up to `here` are gone by now, so the room is at least one byte and the loop
            // moves on.
            if (!zip.due.empty()) room = static_cast<std::size_t>(std::min<std::uint64_t>(room, zip.due.top() - here));
        }
        // A chunk in three stretches, each a tight loop: no cut before the minimum (those bytes
        // are not even hashed), the strict mask up to the average, the loose one up to the max.
        if (n < min) {
            // Skipped bytes bypass only the rolling hash; the chunk's BLAKE3 digest still covers
            // them.
            const std::size_t skip = std::min<std::size_t>(min - n, room);
            n += static_cast<std::uint32_t>(skip);
            i += skip;
            continue;
        }
        const bool strict = n < avg;
        const std::uint64_t mask = strict ? mask_small : mask_large;
        // With sizes 1024, 4096 and 16384, a chunk at n = 1024 gets up to 3072 strict bytes, then
        // up to 12288 loose ones. If minimum and maximum are equal, the stretch is empty and the
        // chunk is cut at once.
        const std::size_t end = i + std::min<std::size_t>((strict ? avg : max) - n, room);
        const std::size_t from = i;
        bool found = false;
        while (i < end) {
            // i moves past the byte before the test, so the byte that triggers a cut is the last
            // of its chunk.
            fp = (fp << 1) + kGear[data[i++]];
            if ((fp & mask) == 0) {
                found = true;
                break;
            }
        }
        n += static_cast<std::uint32_t>(i - from);
        if (!found && n < max) continue;  // on to the next stretch, a zip cut, or the data ended
        cut();
    }
    // The caller's buffer need not outlive the call, so the open chunk's bytes go into the hasher
    // now.
    blake3_hasher_update(&hasher, data + start, size - start);
    fingerprint = fp;
    length = n;
    position += size;
}

// The last chunk may be shorter than min_size; none is emitted if a cut fell exactly at the end or
// nothing was fed. `position` is kept, so further updates continue from that offset with a new
// chunk.
void Chunker::finish(std::vector<ChunkRecord>& out) {
    if (length > 0) out.push_back({length, finish_digest(hasher)});
    blake3_hasher_init(&hasher);
    fingerprint = 0;
    length = 0;
    zip = {};
    zip.seen = zip.checked_to = position;
}

std::vector<ChunkRecord> chunk_bytes(std::string_view bytes, ChunkParams params) {
    Chunker chunker(params);
    std::vector<ChunkRecord> out;
    chunker.update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
    chunker.finish(out);
    return out;
}

// Gives the same digest that Chunker records for a chunk of these bytes, so the two can be
// compared.
ChunkDigest chunk_digest(std::string_view bytes) {
    Blake3Hasher hasher;
    hasher.update(bytes);
    return finish_digest(hasher.state);
}

std::string encode_chunk_index(const ChunkIndex& index) {
    std::string out;
    out.reserve(kHeaderSize + index.chunks.size() * kRecordSize);
    const bool flagged = index.params.zip_members;
    out += kMagic;
    // The flags version is written only when there is a flag to store, and decode_chunk_index uses
    // the version to locate the fields after the sizes.
    put_u16(out, flagged ? kChunkIndexFlagsVersion : kChunkIndexVersion);
    put_u16(out, static_cast<std::uint16_t>(kChunkDigestBytes));
    put_u32(out, index.params.min_size);
    put_u32(out, index.params.avg_size);
    put_u32(out, index.params.max_size);
    if (flagged) put_u32(out, kChunkFlagZipMembers);
    put_u64(out, index.file_size);
    put_u32(out, static_cast<std::uint32_t>(index.chunks.size()));
    for (const ChunkRecord& chunk : index.chunks) {
        put_u32(out, chunk.length);
        out.append(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
    }
    return out;
}

Result<ChunkIndex> decode_chunk_index(std::string_view bytes) {
    if (bytes.size() < kHeaderSize || bytes.substr(0, 4) != kMagic) return make_error("not a chunk index");
    const auto version = get_le<std::uint16_t>(bytes, 4);
    if (version != kChunkIndexVersion && version != kChunkIndexFlagsVersion) {
        return make_error("unknown chunk index version");
    }
    const std::size_t header = version == kChunkIndexFlagsVersion ? kHeaderSize + kFlagsSize : kHeaderSize;
    if (bytes.size() < header) return make_error("not a chunk index");
    if (get_le<std::uint16_t>(bytes, 6) != kChunkDigestBytes) return make_error("unknown chunk digest length");
    ChunkIndex index;
    index.params = {get_le<std::uint32_t>(bytes, 8), get_le<std::uint32_t>(bytes, 12), get_le<std::uint32_t>(bytes, 16)};
    if (!usable_chunk_params(index.params)) return make_error("unusable chunking parameters");
    const std::size_t sizes_end = header - 12;  // the file size and count follow the sizes (and flags)
    if (version == kChunkIndexFlagsVersion) {
        // Must match exactly: zero is refused too, since an index without flags has its own
        // version.
        if (get_le<std::uint32_t>(bytes, 20) != kChunkFlagZipMembers) return make_error("unknown chunking flags");
        index.params.zip_members = true;
    }
    index.file_size = get_le<std::uint64_t>(bytes, sizes_end);
    const std::uint32_t count = get_le<std::uint32_t>(bytes, sizes_end + 8);
    // Checked before the resize, so a wrong count can't cause a huge allocation. Dividing the
    // actual length avoids a product that could overflow.
    if ((bytes.size() - header) / kRecordSize != count || (bytes.size() - header) % kRecordSize != 0) {
        return make_error("the chunk index's length does not match its chunk count");
    }
    index.chunks.resize(count);
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = header + std::size_t{i} * kRecordSize;
        ChunkRecord& chunk = index.chunks[i];
        chunk.length = get_le<std::uint32_t>(bytes, at);
        // min_size is not enforced, because the last chunk and those ended by a zip cut may be
        // shorter. Lengths of at most 16 MiB and a 32-bit count keep the total below 2^56.
        if (chunk.length == 0 || chunk.length > index.params.max_size) return make_error("a chunk of impossible length");
        std::memcpy(chunk.digest.data(), bytes.data() + at + 4, kChunkDigestBytes);
        total += chunk.length;
    }
    if (total != index.file_size) return make_error("the chunk lengths do not add up to the file size");
    return index;
}

}  // namespace brenmoor
