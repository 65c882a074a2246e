/*
 * Checks how a secret is sealed under a key file, when that file is created, reused or refused,
 * and the base64 form the sealed text uses. Most tests pass a key path of their own; those that go
 * through protect_secret or save_settings find the key through XDG_CONFIG_HOME, a process-wide
 * setting. A global environment points that at a scratch folder before the first test, and an
 * override changes it for one test and puts it back. Failed opens give only an empty value, while
 * failed seals carry an exact message.
 */
#include "settings/secret_protect_posix.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <set>

#include "settings/secret_protect.hpp"
#include "settings/settings.hpp"
#include "scratch_dir.hpp"

// The cases name only the fields that differ from the defaults; g++ 12 warns about the rest.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace brenmoor {
namespace {

using harness::read_file;
using harness::ScratchDir;
using harness::write_file;

// Every test in this program that protects a token uses a scratch configuration folder, never the
// real user's.
class ScratchConfigHome : public testing::Environment {
public:
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", dir_.path.c_str(), 1); }

private:
    ScratchDir dir_;
};
// Registered during static initialization, so it is in place before the tests run. GoogleTest
// takes ownership of the object and deletes it, which is why it is created with new and never
// freed here.
[[maybe_unused]] testing::Environment* const scratch_config_home =
    testing::AddGlobalTestEnvironment(new ScratchConfigHome);

// Points XDG_CONFIG_HOME elsewhere for one test.
struct ConfigHomeOverride {
    std::string previous;
    // The old value is copied in the initializer list, before the body overwrites it. The variable
    // must already be set, since a string cannot be built from null; the global environment sees
    // to that.
    explicit ConfigHomeOverride(const std::filesystem::path& dir) : previous(std::getenv("XDG_CONFIG_HOME")) {
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~ConfigHomeOverride() { ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1); }
};

// The mask keeps the permission, set-id and sticky bits and drops the file type, so a result
// compares directly with a value such as 0600.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(SecretProtectPosix, KeyLivesInTheUsersConfigFolder) {
    ScratchDir dir;
    // Declared after the folder, so it is destroyed first: the variable points back to the old
    // place before this folder goes.
    ConfigHomeOverride home(dir.path);
    const auto path = default_secret_key_path();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, dir.path / "brenmoor" / "token.key");

    const auto stored = protect_secret("tok-1");
    ASSERT_TRUE(stored.ok()) << stored.error().text();
    EXPECT_TRUE(std::filesystem::exists(*path));
    EXPECT_EQ(unprotect_secret(*stored), "tok-1");
}

// Two folder levels are missing at the start, and each created one must be private, not just the
// one that holds the key.
TEST(SecretProtectPosix, CreatesAPrivateKeyOnFirstUse) {
    ScratchDir dir;
    const auto key = dir / "nested" / "brenmoor" / "token.key";
    const auto sealed = protect_secret_with_key_file("s3cret", key);
    ASSERT_TRUE(sealed.ok()) << sealed.error().text();

    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(mode_of(key.parent_path()), 0700u);
    EXPECT_EQ(mode_of(key.parent_path().parent_path()), 0700u);
    EXPECT_EQ(std::filesystem::file_size(key), 32u);
    // Counts the entries beside the key; the key itself is the one expected.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key.parent_path()), {}), 1)
        << "no temporary file is left beside the key";

    // A second seal must leave the same bytes, or everything sealed before it could no longer be
    // opened.
    const std::string key_bytes = read_file(key);
    ASSERT_TRUE(protect_secret_with_key_file("again", key).ok());
    EXPECT_EQ(read_file(key), key_bytes) << "the key is reused, not replaced";
}

TEST(SecretProtectPosix, RoundTripsAndHidesTheSecret) {
    ScratchDir dir;
    const auto key = dir / "token.key";
    // The binary secret is given its length of 10, because building it from the literal alone
    // would stop at the leading zero byte. The 5000 bytes cover a secret much longer than one
    // cipher block.
    const std::string secrets[] = {"", "a", std::string("\0bin\xff\"ary'", 10), std::string(5000, 'x')};
    for (const auto& secret : secrets) {
        const auto first = protect_secret_with_key_file(secret, key);
        const auto second = protect_secret_with_key_file(secret, key);
        ASSERT_TRUE(first.ok() && second.ok());
        EXPECT_TRUE(first->starts_with("aes256gcm:")) << *first;
        EXPECT_NE(*first, *second) << "every protection draws a fresh nonce";
        // The search starts at 10, the length of "aes256gcm:", because the colon is not in the
        // base64 alphabet.
        EXPECT_EQ(first->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 10),
                  std::string::npos);
        // Short secrets are left out: an empty one is found in any text, and "a" can turn up in
        // base64 by chance.
        if (secret.size() > 3) {
            EXPECT_EQ(first->find(secret), std::string::npos);
        }
        EXPECT_EQ(unprotect_secret_with_key_file(*first, key), secret);
        EXPECT_EQ(unprotect_secret_with_key_file(*second, key), secret);
    }
}

// Every case gives the same empty result, so a caller cannot tell a wrong key from damaged text.
// The other key file is made first, so that its case fails on decryption and not on a missing
// file.
TEST(SecretProtectPosix, RejectsAnythingItDidNotSeal) {
    ScratchDir dir;
    const auto key = dir / "token.key";
    const auto other_key = dir / "other.key";
    const auto sealed = protect_secret_with_key_file("tok-77", key);
    ASSERT_TRUE(sealed.ok());
    ASSERT_TRUE(protect_secret_with_key_file("x", other_key).ok());

    const std::string marker = "aes256gcm:";
    const std::string blob = *decode_base64(sealed->substr(marker.size()));
    // Flips the lowest bit of one byte and encodes again, so the text stays valid base64 and only
    // the authentication can reject it. Byte 0 is in the nonce, byte 12 is the first after it, and
    // the last byte is in the tag.
    const auto with_blob_byte_flipped = [&](std::size_t index) {
        std::string b = blob;
        b[index] = static_cast<char>(b[index] ^ 0x01);
        return marker + encode_base64(b);
    };
    const struct {
        const char* name;
        std::string stored;
        std::filesystem::path key;
    } cases[] = {
        {"plain token", "tok-77", key},
        {"marker and junk", "aes256gcm:abc", key},
        {"marker and short blob", marker + encode_base64("0123456789abcdef"), key},
        {"nonce changed", with_blob_byte_flipped(0), key},
        {"ciphertext changed", with_blob_byte_flipped(12), key},
        {"tag changed", with_blob_byte_flipped(blob.size() - 1), key},
        {"truncated", marker + encode_base64(blob.substr(0, blob.size() - 3)), key},
        {"other key", *sealed, other_key},
        {"missing key", *sealed, dir / "missing.key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unprotect_secret_with_key_file(c.stored, c.key), std::nullopt) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.key")) << "reading never creates a key";
}

// Takes one key file through three refused states: open to others, wrong size, not a file. Each
// message is compared in full because it tells the user how to recover.
TEST(SecretProtectPosix, RefusesAKeyFileItCannotTrust) {
    ScratchDir dir;
    const auto key = dir / "token.key";
    const auto sealed = protect_secret_with_key_file("tok-5", key);
    ASSERT_TRUE(sealed.ok());
    const std::string key_bytes = read_file(key);

    std::filesystem::permissions(key, std::filesystem::perms(0644));
    auto refused = protect_secret_with_key_file("tok-5", key);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "key file " + key.string() +
                                          " is accessible by other users (mode 0644); remove it to create a new key");
    // Opening is refused as well, although the bytes are still the right key: the mode alone
    // decides.
    EXPECT_EQ(unprotect_secret_with_key_file(*sealed, key), std::nullopt);
    EXPECT_EQ(read_file(key), key_bytes) << "the key file is left for the user to inspect";

    write_file(key, key_bytes.substr(0, 16));
    // Puts the mode back to 0600, so that the size is the only thing wrong and the next refusal
    // comes from it.
    std::filesystem::permissions(key, std::filesystem::perms(0600));
    refused = protect_secret_with_key_file("tok-5", key);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(),
              "key file " + key.string() + " holds 16 bytes instead of 32; remove it to create a new key");

    // A directory takes the key's name. Its message offers no removal hint, unlike the other two.
    std::filesystem::remove(key);
    std::filesystem::create_directory(key);
    refused = protect_secret_with_key_file("tok-5", key);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "key file " + key.string() + " is not a regular file");
}

TEST(SecretProtectPosix, SaveFailsWithoutLeakingTheTokenWhenTheKeyIsUntrusted) {
    ScratchDir config;
    ConfigHomeOverride home(config.path);
    ScratchDir dir;
    const auto path = dir / "client.ini";
    write_file(path, "[client]\r\nusername=before\r\n");
    // This first seal creates the key in the override folder, so that there is a file whose mode
    // can be loosened. 0640 lets only the group read, which is already too much.
    ASSERT_TRUE(protect_secret("warm-up").ok());
    std::filesystem::permissions(config / "brenmoor" / "token.key", std::filesystem::perms(0640));

    const auto saved = save_settings(ClientSettings{.path = path, .session_token = "tok-c0ffee"});
    ASSERT_FALSE(saved.ok());
    // The exact match also proves that the token is not in the message. It shows the chain of
    // causes: the file being written, the step, then the key file's own error.
    EXPECT_EQ(saved.error().text(), "writing " + path.string() + ": protecting the session token: key file " +
                                        (config / "brenmoor" / "token.key").string() +
                                        " is accessible by other users (mode 0640); remove it to create a new key");
    // The settings file must be unchanged byte for byte: a failed seal neither truncates it nor
    // falls back to writing the token as plain text.
    EXPECT_EQ(read_file(path), "[client]\r\nusername=before\r\n");
}

// The three-byte case needs its length because it ends in a zero byte; it also reaches the "/" end
// of the alphabet.
TEST(Base64, EncodesAndDecodesCanonically) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_base64(c.bytes), c.text);
        EXPECT_EQ(decode_base64(c.text), c.bytes);
    }
    // Not canonical: missing or misplaced padding, a line feed, the URL alphabet's "-", and
    // leftover bits that are not zero. "Zg==" is "f", whose last digit g (32) leaves four zero
    // bits; h (33) sets one of them, so "Zh==" would be a second spelling of the same byte.
    for (const char* bad : {"Zg=", "Zg", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm9v\n", "Zm-v"}) {
        EXPECT_EQ(decode_base64(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace brenmoor
