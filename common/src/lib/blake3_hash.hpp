// BLAKE3 digests as 64 lower-case hexadecimal characters.
#pragma once

#include <blake3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace brenmoor {

// Hashes a stream piece by piece: update as often as needed, then finish.
struct Blake3Hasher {
    blake3_hasher state;

    Blake3Hasher();
    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest of everything fed so far; the hasher may go on being updated.
    std::string finish() const;
};

// The digest of bytes held in memory.
inline std::string hash_bytes(std::string_view bytes) {
    Blake3Hasher hasher;
    hasher.update(bytes);
    return hasher.finish();
}

// Lower-case hexadecimal, two characters per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// The digest of a whole file: read in 1 MiB pieces, or on POSIX systems from a mapping of the file
// when it has 1 MiB or more. Errors read "hashing {path}: {reason}".
Result<std::string> hash_file(const std::filesystem::path& path);

#if defined(__unix__) || defined(__APPLE__)
// The digest of the first `size` bytes of a file, hashed from a mapping. A file shorter than that
// (cut short while it is read, say) fails with "hashing {path}: the file was cut short while it
// was read" instead of ending the process with SIGBUS.
Result<std::string> hash_mapped_file(const std::filesystem::path& path, std::uint64_t size);
#endif

}  // namespace brenmoor
