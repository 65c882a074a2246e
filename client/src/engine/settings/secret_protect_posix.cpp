/*
 * Encrypts a secret with AES-256-GCM under a random key kept in a file of the user's configuration
 * folder. Protecting loads the key, or creates it on first use, then seals the text and puts a
 * marker in front of the base64 form. Unprotecting goes the other way but never creates a key, and
 * every failure there ends as an empty optional. The blob layout, nonce then ciphertext then tag,
 * is shared by seal and open_sealed and must change in both together.
 */
#include "settings/secret_protect_posix.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "settings/secret_protect.hpp"

namespace brenmoor {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Also keeps the sizes that seal casts to int well inside its range.
constexpr std::size_t kMaxSecretSize = 1 << 20;

// Wiped when it goes out of scope.
struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // The array is copied, so the source is wiped at once instead of keeping a second copy of the
    // key until its own destructor runs.
    Key(Key&& other) noexcept : bytes(other.bytes) { OPENSSL_cleanse(other.bytes.data(), kKeySize); }
    ~Key() { OPENSSL_cleanse(bytes.data(), kKeySize); }
};

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        // A failed open leaves -1 here, and there is nothing to close.
        if (fd >= 0) ::close(fd);
    }
};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::string errno_text(int err) { return std::strerror(err); }

Error errno_error(std::string what, int err) { return make_error(what + ": " + errno_text(err)); }

std::string mode_text(mode_t mode) {
    char buf[8];
    // The mask leaves at most four octal digits, which fit the buffer with their terminator.
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

const unsigned char* as_bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Creates missing parents first, by recursion, and gives the folders it makes mode 0700. An empty
// path means the current folder and needs no work.
Status ensure_private_directory(const std::filesystem::path& dir) {
    if (dir.empty()) return Ok{};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Ok{};
        return make_error(dir.string() + " is not a directory");
    }
    // The root is its own parent, so the comparison ends the recursion there.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto parent = ensure_private_directory(dir.parent_path()); !parent) return parent;
    }
    // EEXIST is accepted because another process may create the folder between the stat above and
    // this call.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return errno_error("cannot create " + dir.string(), errno);
    }
    return Ok{};
}

// A read may return fewer bytes than asked or be interrupted by a signal, so it repeats until size
// bytes have arrived. A file that ends before that is an error, never a short key.
Status read_exactly(int fd, unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_error("read failed", errno);
        if (n == 0) return make_error("file ended early");
        done += static_cast<std::size_t>(n);
    }
    return Ok{};
}

Status write_all(int fd, const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_error("write failed", errno);
        // A write may take only part of the data; the next round continues after it.
        done += static_cast<std::size_t>(n);
    }
    return Ok{};
}

// Nothing when the key file does not exist.
Result<std::optional<Key>> read_key_file(const std::filesystem::path& path) {
    const std::string name = path.string();
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) {
        // Only a missing file counts as "no key yet". Any other failure is an error, so that an
        // existing key that cannot be opened does not lead to a new one.
        if (errno == ENOENT) return std::optional<Key>{};
        return errno_error("cannot open key file " + name, errno);
    }
    struct stat st {};
    // Inspects the open descriptor, not the path, so the checks apply to the very file that is
    // read below.
    if (::fstat(file.fd, &st) != 0) return errno_error("cannot inspect key file " + name, errno);
    if (!S_ISREG(st.st_mode)) return make_error("key file " + name + " is not a regular file");
    if (st.st_uid != ::geteuid()) {
        return make_error("key file " + name + " belongs to another user; remove it to create a new key");
    }
    // Any permission bit for group or others is refused: 0640 leaves 040 and fails, 0600 leaves 0
    // and passes.
    if ((st.st_mode & 077) != 0) {
        return make_error("key file " + name + " is accessible by other users (mode " +
                          mode_text(st.st_mode) + "); remove it to create a new key");
    }
    // The size is checked before reading, since reading exactly kKeySize bytes would not notice a
    // longer file.
    if (st.st_size != static_cast<off_t>(kKeySize)) {
        return make_error("key file " + name + " holds " + std::to_string(st.st_size) +
                          " bytes instead of " + std::to_string(kKeySize) +
                          "; remove it to create a new key");
    }
    std::optional<Key> key(std::in_place);
    if (auto read = read_exactly(file.fd, key->bytes.data(), kKeySize); !read) {
        return with_context(read.error(), "reading key file " + name);
    }
    return key;
}

Status random_bytes(unsigned char* out, std::size_t size) {
    if (RAND_bytes(out, static_cast<int>(size)) != 1) return make_error("no random numbers available");
    return Ok{};
}

// Writes the key to a temporary file first and gives it its final name only when it is complete,
// so other processes never find a partly written key under that name.
Result<Key> create_key_file(const std::filesystem::path& path) {
    const std::string name = path.string();
    if (auto dir = ensure_private_directory(path.parent_path()); !dir) {
        return with_context(dir.error(), "creating key file " + name);
    }
    Key key;
    std::array<unsigned char, 8> suffix{};
    if (auto r = random_bytes(key.bytes.data(), kKeySize); !r) return r.error();
    if (auto r = random_bytes(suffix.data(), suffix.size()); !r) return r.error();
    // The temporary file sits in the same folder because a hard link cannot cross file systems.
    // Eight random bytes become 16 hex digits, which keeps processes working at the same time
    // apart.
    std::string tmp_name = "." + path.filename().string() + ".";
    for (unsigned char b : suffix) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(b));
        tmp_name += hex;
    }
    const std::filesystem::path tmp = path.parent_path() / (tmp_name + ".tmp");

    {
        // O_EXCL makes the call fail if the name already exists, and mode 0600 passes the
        // permission check in read_key_file.
        Fd file(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file.fd < 0) return errno_error("cannot create key file " + tmp.string(), errno);
        Status written = write_all(file.fd, key.bytes.data(), kKeySize);
        // The data is flushed to disk before the link makes the key visible under its final name.
        if (written && ::fsync(file.fd) != 0) written = errno_error("fsync failed", errno);
        if (!written) {
            ::unlink(tmp.c_str());
            return with_context(written.error(), "writing key file " + tmp.string());
        }
    }
    // link() never replaces: if another process created the key meanwhile, both use theirs.
    const int linked = ::link(tmp.c_str(), path.c_str());
    // Saved at once, because the unlink below may overwrite errno.
    const int link_errno = errno;
    ::unlink(tmp.c_str());
    if (linked == 0) return key;
    if (link_errno != EEXIST) return errno_error("cannot create key file " + name, link_errno);
    // The other process's key goes through the same checks as one found at the start, and the key
    // generated here is discarded.
    auto existing = read_key_file(path);
    if (!existing) return existing.error();
    if (!*existing) return make_error("key file " + name + " vanished while being created");
    return std::move(**existing);
}

// An unusable key file is an error and not a reason to create one: a new key could not open values
// sealed with the old one.
Result<Key> load_or_create_key(const std::filesystem::path& path) {
    auto existing = read_key_file(path);
    if (!existing) return existing.error();
    if (*existing) return std::move(**existing);
    return create_key_file(path);
}

// Returns the marker followed by base64 of nonce, ciphertext and tag. GCM ciphertext is as long as
// its plain text, so a 5-byte secret makes a blob of 12 + 5 + 16 = 33 bytes, which is 44 base64
// characters.
Result<std::string> seal(const Key& key, std::string_view plain) {
    if (plain.size() > kMaxSecretSize) return make_error("secret too large");
    std::array<unsigned char, kNonceSize> nonce{};
    // GCM must not use a nonce twice under one key, so each call draws a new one, even for the
    // same secret.
    if (auto r = random_bytes(nonce.data(), nonce.size()); !r) return r.error();

    std::string blob(kNonceSize + plain.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    std::memcpy(out, nonce.data(), kNonceSize);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int final_len = 0;
    // The steps must run in this order. The first update has no output buffer, which feeds the
    // marker in as authenticated but unencrypted data; the second encrypts the secret. The tag
    // exists only after the final step.
    const bool sealed =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, as_bytes(kProtectedSecretMarker),
                          static_cast<int>(kProtectedSecretMarker.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), out + kNonceSize, &len, as_bytes(plain), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out + kNonceSize + len, &final_len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out + kNonceSize + plain.size()) == 1;
    if (!sealed) {
        OPENSSL_cleanse(blob.data(), blob.size());
        return make_error("encryption failed");
    }
    return std::string(kProtectedSecretMarker) + encode_base64(blob);
}

std::optional<std::string> open_sealed(const Key& key, std::string_view blob) {
    // Keeps the subtraction below from wrapping. Exactly 28 bytes is allowed and stands for an
    // empty secret.
    if (blob.size() < kNonceSize + kTagSize) return std::nullopt;
    const auto* nonce = as_bytes(blob);
    const std::size_t cipher_size = blob.size() - kNonceSize - kTagSize;
    const auto* cipher = nonce + kNonceSize;
    std::array<unsigned char, kTagSize> tag{};
    // Copied because the call that sets the tag takes a pointer to writable memory.
    std::memcpy(tag.data(), cipher + cipher_size, kTagSize);

    std::string plain(cipher_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int final_len = 0;
    // Mirrors seal: the same marker has to be fed in before the ciphertext, or the tag does not
    // match. The tag is set before the final step, which is the one that checks it.
    const bool opened =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, as_bytes(kProtectedSecretMarker),
                          static_cast<int>(kProtectedSecretMarker.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &len, cipher, static_cast<int>(cipher_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + len, &final_len) == 1;
    if (!opened) {
        // By now the buffer may hold decrypted bytes that failed authentication, so they are wiped
        // and not returned.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace

// XDG_CONFIG_HOME wins over HOME. An empty value counts as relative, so it falls through to the
// next choice. With only HOME=/home/u set, the result is /home/u/.config/brenmoor/token.key.
Result<std::filesystem::path> default_secret_key_path() {
    std::filesystem::path base;
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Relative values of these variables are invalid and ignored.
    if (config_home && config_home[0] == '/') {
        base = config_home;
    } else if (home && home[0] == '/') {
        base = std::filesystem::path(home) / ".config";
    } else {
        return make_error("cannot find the user's configuration folder (XDG_CONFIG_HOME and HOME are unset)");
    }
    return base / "brenmoor" / "token.key";
}

Result<std::string> protect_secret_with_key_file(std::string_view plain, const std::filesystem::path& key_file) {
    auto key = load_or_create_key(key_file);
    if (!key) return key.error();
    return seal(*key, plain);
}

// The caller cannot tell a missing key from a wrong one or from damaged text, since each gives
// nothing.
std::optional<std::string> unprotect_secret_with_key_file(std::string_view stored,
                                                          const std::filesystem::path& key_file) {
    if (!stored.starts_with(kProtectedSecretMarker)) return std::nullopt;
    auto blob = decode_base64(stored.substr(kProtectedSecretMarker.size()));
    if (!blob) return std::nullopt;
    // Reads without creating: a fresh key could not open an existing value, and looking at one
    // should leave no file behind.
    auto key = read_key_file(key_file);
    if (!key || !*key) return std::nullopt;
    return open_sealed(**key, *blob);
}

Result<std::string> protect_secret(std::string_view plain) {
    auto key_file = default_secret_key_path();
    if (!key_file) return key_file.error();
    return protect_secret_with_key_file(plain, *key_file);
}

std::optional<std::string> unprotect_secret(std::string_view stored) {
    // Tested before the key path is looked up, so a plain value is turned down without consulting
    // the environment.
    if (!stored.starts_with(kProtectedSecretMarker)) return std::nullopt;
    auto key_file = default_secret_key_path();
    if (!key_file) return std::nullopt;
    return unprotect_secret_with_key_file(stored, *key_file);
}

}  // namespace brenmoor
