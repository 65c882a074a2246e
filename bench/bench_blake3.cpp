// Throughput of hash_file on one file, next to a plain read loop and the b3sum tool.
// Usage: bench_blake3 FILE [ROUNDS]. Every figure is the best of ROUNDS runs (default 3),
// after one untimed pass that brings the file into the page cache.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/blake3_hash.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The alternative that hash_file does not take for large files: reading them in 1 MiB pieces.
std::string hash_read_loop(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "open failed";
    std::vector<unsigned char> buffer(std::size_t{1} << 20);
    brenmoor::Blake3Hasher hasher;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        hasher.update(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return hasher.finish();
}

std::string run_b3sum(const std::string& path, const std::string& options) {
    const std::string command = "b3sum --no-names " + options + " '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "b3sum failed";
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    std::string digest = got ? line : "b3sum failed";
    while (!digest.empty() && digest.back() == '\n') digest.pop_back();
    return digest;
}

void measure(const char* name, int rounds, double mib, const std::function<std::string()>& hash) {
    std::string digest = hash();  // warm-up
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        digest = hash();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("%-34s %9.1f MiB/s  %8.3f s  %s\n", name, mib / best, best, digest.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const double mib = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    std::printf("file %s, %.0f MiB, best of %d\n", path.c_str(), mib, rounds);

    measure("hash_file (mapped, 1 thread)", rounds, mib, [&] {
        auto digest = brenmoor::hash_file(path);
        return digest.ok() ? *digest : digest.error().text();
    });
    measure("1 MiB reads (1 thread)", rounds, mib, [&] { return hash_read_loop(path); });
    measure("b3sum --num-threads 1", rounds, mib, [&] { return run_b3sum(path, "--num-threads 1"); });
    measure("b3sum --no-mmap --num-threads 1", rounds, mib, [&] { return run_b3sum(path, "--no-mmap --num-threads 1"); });
    measure("b3sum (all cores)", rounds, mib, [&] { return run_b3sum(path, ""); });
    return 0;
}
