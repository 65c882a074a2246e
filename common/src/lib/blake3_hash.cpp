#include "lib/blake3_hash.hpp"

#include <array>
#include <memory>
#include <cerrno>
#include <mutex>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#define BRENMOOR_HASH_POSIX 1
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fstream>
#endif

#include "lib/files.hpp"

namespace brenmoor {
namespace {

// Files are read in pieces this large; BLAKE3's SIMD kernels want big inputs.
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

// Feeds the file to its end into `hasher`; its number of bytes.
Result<std::uint64_t> hash_read(int fd, const std::filesystem::path& path, Blake3Hasher& hasher) {
    std::uint64_t bytes = 0;
    unsigned char* const buffer = thread_read_buffer();
    // The whole file is read once from the start: the kernel may read further ahead.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, read_buffer_size);
        if (n == 0) return bytes;
        if (n < 0) {
            if (errno == EINTR) continue;
            return hashing_error(path, errno_text(errno));
        }
        hasher.update(buffer, static_cast<std::size_t>(n));
        bytes += static_cast<std::uint64_t>(n);
    }
}

// Files from this size on are hashed from a mapping: the hash then reads the page cache itself,
// without the copy that a read makes (about a quarter faster here, bench/bench_blake3.cpp).
constexpr std::uint64_t kMapFrom = std::uint64_t{1} << 20;

// A mapped file cut short by someone else while it is hashed raises SIGBUS on the pages past its
// new end. A handler, installed once, turns such a fault into a jump back to the hashing thread's
// sigsetjmp when it hits the mapping that thread is reading; any other SIGBUS goes on as if the
// handler were not there. Plain pointers, constant-initialised: safe to read in the handler.
thread_local sigjmp_buf* t_mapped_jump = nullptr;
thread_local const unsigned char* t_mapped_begin = nullptr;
thread_local const unsigned char* t_mapped_end = nullptr;
struct sigaction g_previous_bus_action {};

extern "C" void on_bus_error(int signal_number, siginfo_t* info, void* context) {
    const auto* address = static_cast<const unsigned char*>(info->si_addr);
    if (t_mapped_jump != nullptr && address >= t_mapped_begin && address < t_mapped_end) {
        siglongjmp(*t_mapped_jump, 1);
    }
    if ((g_previous_bus_action.sa_flags & SA_SIGINFO) != 0 && g_previous_bus_action.sa_sigaction != nullptr) {
        g_previous_bus_action.sa_sigaction(signal_number, info, context);
    } else if (g_previous_bus_action.sa_handler != SIG_DFL && g_previous_bus_action.sa_handler != SIG_IGN) {
        g_previous_bus_action.sa_handler(signal_number);
    } else {
        // Returning runs the faulting instruction again, which now ends the process as it would
        // have without this handler.
        ::signal(SIGBUS, SIG_DFL);
    }
}

void install_bus_handler_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previous_bus_action);
    });
}

Result<std::string> hash_mapped(int fd, std::uint64_t size, const std::filesystem::path& path) {
    if (size == 0) return Blake3Hasher().finish();
    if (size > SIZE_MAX) return hashing_error(path, "too large to map");
    const std::size_t length = static_cast<std::size_t>(size);
    void* const data = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return hashing_error(path, errno_text(errno));
    install_bus_handler_once();
    Blake3Hasher hasher;
    sigjmp_buf jump;
    bool cut_short = false;
    // The signal mask is saved and restored: the jump leaves the handler with SIGBUS blocked.
    if (sigsetjmp(jump, 1) == 0) {
        t_mapped_begin = static_cast<const unsigned char*>(data);
        t_mapped_end = t_mapped_begin + length;
        t_mapped_jump = &jump;
        hasher.update(data, length);
    } else {
        cut_short = true;
    }
    t_mapped_jump = nullptr;
    t_mapped_begin = t_mapped_end = nullptr;
    ::munmap(data, length);
    if (cut_short) return hashing_error(path, "the file was cut short while it was read");
    return hasher.finish();
}

Result<std::string> hash_file_native(const std::filesystem::path& path) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return hashing_error(path, errno_text(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) >= kMapFrom) {
        return hash_mapped(file.fd, static_cast<std::uint64_t>(info.st_size), path);
    }
    Blake3Hasher hasher;
    if (auto read = hash_read(file.fd, path, hasher); !read) return read.error();
    return hasher.finish();
}

#else

Result<std::uint64_t> hash_file_into_native(const std::filesystem::path& path, Blake3Hasher& hasher) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return hashing_error(path, errno_text(EISDIR));
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) return hashing_error(path, errno != 0 ? errno_text(errno) : "cannot open the file");
    char* const buffer = reinterpret_cast<char*>(thread_read_buffer());
    std::uint64_t bytes = 0;
    while (in) {
        in.read(buffer, static_cast<std::streamsize>(read_buffer_size));
        hasher.update(buffer, static_cast<std::size_t>(in.gcount()));
        bytes += static_cast<std::uint64_t>(in.gcount());
    }
    if (in.bad()) return hashing_error(path, "read error");
    return bytes;
}

Result<std::string> hash_file_native(const std::filesystem::path& path) {
    Blake3Hasher hasher;
    if (auto read = hash_file_into_native(path, hasher); !read) return read.error();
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



#ifdef BRENMOOR_HASH_POSIX
Result<std::string> hash_mapped_file(const std::filesystem::path& path, std::uint64_t size) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return hashing_error(path, errno_text(errno));
    return hash_mapped(file.fd, size, path);
}
#endif

}  // namespace brenmoor
