// The local parts of a delta update, each run alone on the same files, to split a delta sync's
// time: cutting the old file into chunks with their digests, the digests alone (BLAKE3 over the
// old file in the same 1 MiB reads), copying the old file's bytes into a new file, and verifying
// the new file (BLAKE3 in 1 MiB reads). Usage: bench_delta_parts OLD NEW. Warm page cache: each
// file is read once before.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "lib/blake3_hash.hpp"
#include "lib/chunk_index.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Calls `piece` with every 1 MiB read of the file; false when it cannot be read.
bool read_pieces(const char* path, const std::function<void(const unsigned char*, std::size_t)>& piece) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return false;
    std::vector<unsigned char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        piece(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

double timed(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_delta_parts OLD NEW\n");
        return 2;
    }
    const char* old_file = argv[1];
    const char* new_file = argv[2];
    read_pieces(old_file, [](const unsigned char*, std::size_t) {});
    read_pieces(new_file, [](const unsigned char*, std::size_t) {});

    std::size_t chunks = 0;
    const double chunking = timed([&] {
        brenmoor::Chunker chunker;
        std::vector<brenmoor::ChunkRecord> out;
        read_pieces(old_file, [&](const unsigned char* data, std::size_t n) { chunker.update(data, n, out); });
        chunker.finish(out);
        chunks = out.size();
    });
    const double hashing = timed([&] {
        brenmoor::Blake3Hasher hasher;
        read_pieces(old_file, [&](const unsigned char* data, std::size_t n) { hasher.update(data, n); });
        (void)hasher.finish();
    });
    const std::string copy = std::string(new_file) + ".bench-copy";
    const double copying = timed([&] {
        const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        read_pieces(old_file, [&](const unsigned char* data, std::size_t n) {
            if (::write(out, data, n) != static_cast<ssize_t>(n)) std::fprintf(stderr, "write failed\n");
        });
        ::close(out);
    });
    ::unlink(copy.c_str());
    const double verifying = timed([&] {
        brenmoor::Blake3Hasher hasher;
        read_pieces(new_file, [&](const unsigned char* data, std::size_t n) { hasher.update(data, n); });
        (void)hasher.finish();
    });
    std::printf("chunks of the old file: %zu\n", chunks);
    std::printf("chunking with chunk digests: %.0f ms (of which the digests, BLAKE3 alone: %.0f ms)\n", chunking, hashing);
    std::printf("copying the old file: %.0f ms\n", copying);
    std::printf("verifying the new file (BLAKE3): %.0f ms\n", verifying);
    return 0;
}
