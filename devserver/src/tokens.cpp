/*
 * Makes random tokens, digests text and compares strings, with OpenSSL doing the work for all
 * three. Both string-making functions pass raw bytes through to_hex, so a byte 0xaf becomes "af"
 * and 32 bytes become 64 digits. A generator or digest failure aborts the process, so callers have
 * no error to handle.
 */
#include "tokens.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>
#include <cstdio>

namespace brenmoor::devserver {

namespace {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace

std::string random_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Without randomness no token would be safe to hand out.
        std::fputs("fatal: the random number generator failed\n", stderr);
        std::abort();
    }
    return to_hex(bytes.data(), bytes.size());
}

std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        std::fputs("fatal: SHA-256 failed\n", stderr);
        std::abort();
    }
    return to_hex(digest.data(), size);
}

// CRYPTO_memcmp reads the same count from both sides, so unequal lengths must return first. Empty
// views may hold null pointers and skip the call.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace brenmoor::devserver
