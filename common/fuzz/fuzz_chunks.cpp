// Feeds arbitrary bytes to the chunk index reader (a server's answer, untrusted) and to the
// chunker. An index that reads back must be the one written again byte for byte, with lengths
// that add up to its file size; the chunker's chunks must cover the input within their limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/chunk_index.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void check_index(std::string_view input) {
    const auto index = brenmoor::decode_chunk_index(input);
    if (!index) return;
    std::uint64_t total = 0;
    for (const auto& chunk : index->chunks) {
        check(chunk.length > 0 && chunk.length <= index->params.max_size);
        total += chunk.length;
    }
    check(total == index->file_size);
    check(brenmoor::encode_chunk_index(*index) == input);
}

void check_chunks(std::string_view input) {
    const brenmoor::ChunkParams params{64, 256, 1024};
    const std::vector<brenmoor::ChunkRecord> chunks = brenmoor::chunk_bytes(input, params);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        check(chunks[i].length <= params.max_size);
        if (i + 1 < chunks.size()) check(chunks[i].length > params.min_size);
        total += chunks[i].length;
    }
    check(total == input.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_index(input);
    check_chunks(input);
    return 0;
}
