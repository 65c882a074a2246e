#include "lib/blake3_hash.hpp"

#include <array>
#include <memory>
#include <cerrno>
#include <mutex>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#define BRENMOOR_HASH_POSIX 1
#include <fcntl.h>
#include <unistd.h>
#else
#include <fstream>
#endif

#include "lib/files.hpp"

namespace brenmoor {
namespace {

// Files are read in pieces this large; BLAKE3's SIMD kernels want big inputs. A plain read
// loop beat memory-mapping by about three times here (scripts/bench-blake3.sh: page faults
// cost more than the copy), and a mapped file that shrinks meanwhile would kill the process.
constexpr std::size_t read_buffer_size = std::size_t{1} << 20;

Error hashing_error(const std::filesystem::path& path, const std::string& reason) {
    return make_error("hashing " + path_text(path) + ": " + reason);
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// One read buffer per thread, made once: a check of thousands of small files would otherwise
// allocate and clear a megabyte for each.
unsigned char* thread_read_buffer() {
    thread_local const std::unique_ptr<unsigned char[]> buffer = std::make_unique_for_overwrite<unsigned char[]>(read_buffer_size);
    return buffer.get();
}

#ifdef BRENMOOR_HASH_POSIX

struct FileDescriptor {
    int fd = -1;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    explicit FileDescriptor(int value) : fd(value) {}
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads to the end of the file; returns 0 or the errno of a failed read.
int hash_read(int fd, Blake3Hasher& hasher) {
    unsigned char* const buffer = thread_read_buffer();
    // The whole file is read once from the start: the kernel may read further ahead.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, read_buffer_size);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        hasher.update(buffer, static_cast<std::size_t>(n));
    }
}

Result<std::string> hash_file_native(const std::filesystem::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return hashing_error(path, errno_text(errno));
    Blake3Hasher hasher;
    if (const int error = hash_read(file.fd, hasher); error != 0) return hashing_error(path, errno_text(error));
    return hasher.finish();
}

#else

Result<std::string> hash_file_native(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return hashing_error(path, errno_text(EISDIR));
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return hashing_error(path, errno != 0 ? errno_text(errno) : "cannot open the file");
    Blake3Hasher hasher;
    char* const buffer = reinterpret_cast<char*>(thread_read_buffer());
    while (in) {
        in.read(buffer, static_cast<std::streamsize>(read_buffer_size));
        hasher.update(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return hashing_error(path, "read error");
    return hasher.finish();
}

#endif

// BLAKE3's C code chooses its SIMD kernels on first use and keeps the choice in a global it
// writes without synchronisation, so threads that hash for the first time at once race on it.
// Hashing the empty input once, under a once-flag, makes that first use happen before any other
// hashing: every hasher is made by the constructor below, which calls this first.
void choose_kernels_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        blake3_hasher empty;
        blake3_hasher_init(&empty);
        std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
        blake3_hasher_finalize(&empty, digest.data(), digest.size());
    });
}

}  // namespace

Blake3Hasher::Blake3Hasher() {
    choose_kernels_once();
    blake3_hasher_init(&state);
}

void Blake3Hasher::update(const void* data, std::size_t size) { blake3_hasher_update(&state, data, size); }

std::string Blake3Hasher::finish() const {
    std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&state, digest.data(), digest.size());
    return to_hex(digest);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

Result<std::string> hash_file(const std::filesystem::path& path) { return hash_file_native(path); }

}  // namespace brenmoor
