// Feeds arbitrary bytes to the chunk index reader (a server's answer, untrusted) and to the
// chunker. An index that reads back must be the one written again byte for byte, with lengths
// that add up to its file size; the chunker's chunks must cover the input within their limits,
// and with zip member cuts be the same whether the bytes come whole or in two pieces.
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

void check_zip_chunks(std::string_view input) {
    const brenmoor::ChunkParams params{64, 256, 1024, true};
    const std::vector<brenmoor::ChunkRecord> whole = brenmoor::chunk_bytes(input, params);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        check(whole[i].length <= params.max_size);
        if (i + 1 < whole.size()) check(whole[i].length >= brenmoor::kZipCutMinimum);
        total += whole[i].length;
    }
    check(total == input.size());
    const std::size_t split = input.empty() ? 0 : static_cast<std::uint8_t>(input[0]) % input.size();
    brenmoor::Chunker chunker(params);
    std::vector<brenmoor::ChunkRecord> pieces;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    chunker.update(bytes, split, pieces);
    chunker.update(bytes + split, input.size() - split, pieces);
    chunker.finish(pieces);
    check(pieces.size() == whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) check(pieces[i].length == whole[i].length && pieces[i].digest == whole[i].digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_index(input);
    check_chunks(input);
    check_zip_chunks(input);
    return 0;
}
