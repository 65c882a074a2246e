#include <windows.h>
// windows.h first: the data protection API needs its types.
#include <dpapi.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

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

constexpr std::string_view kMarker = "dpapi:";

// The blob inside a protected value.
std::string blob_of(const std::string& stored) {
    EXPECT_TRUE(stored.starts_with(kMarker)) << stored;
    const auto blob = decode_base64(std::string_view(stored).substr(kMarker.size()));
    EXPECT_TRUE(blob.has_value()) << stored;
    return blob.value_or("");
}

std::string stored_form(std::string_view blob) { return std::string(kMarker) + encode_base64(blob); }

// A value protected by the data protection API for this user, but without this client's entropy:
// what another program could store.
std::string protected_without_entropy(std::string_view plain) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    EXPECT_TRUE(CryptProtectData(&in, L"other", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    const std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return stored_form(blob);
}

std::string session_token_value(const std::string& file) {
    const std::string key = "session_token=";
    const auto begin = file.find(key);
    if (begin == std::string::npos) return {};
    return file.substr(begin + key.size(), file.find("\r\n", begin) - begin - key.size());
}

// The secrets are long enough that finding one in the protected text by chance is out of question.
TEST(SecretProtectWin32, RoundTripsAnySecretWithoutShowingIt) {
    const struct {
        const char* name;
        std::string secret;
    } cases[] = {
        {"token", "tok-4f1c9e-session"},
        {"every byte value", [] {
             std::string s;
             for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
             return s;
         }()},
        {"utf-8", "J\xC3\xB6rg \xE2\x9C\x93 \xF0\x9F\x8E\xAE"},
        {"long", std::string(5000, 'k') + "end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stored = protect_secret(c.secret);
        ASSERT_TRUE(stored.ok()) << stored.error().text();
        EXPECT_TRUE(stored->starts_with(kMarker)) << *stored;
        EXPECT_EQ(stored->find(c.secret), std::string::npos);
        EXPECT_EQ(blob_of(*stored).find(c.secret), std::string::npos) << "the blob holds no clear text";
        EXPECT_EQ(unprotect_secret(*stored), c.secret);
    }
}

TEST(SecretProtectWin32, RefusesSecretsOverOneMebibyte) {
    const auto stored = protect_secret(std::string((1u << 20) + 1, 's'));
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().text(), "secret too large");
    EXPECT_TRUE(protect_secret(std::string(1u << 20, 's')).ok());
}

TEST(SecretProtectWin32, AcceptsOnlyIntactValuesProtectedForThisClient) {
    const auto stored = protect_secret("tok-93b0");
    ASSERT_TRUE(stored.ok()) << stored.error().text();
    const std::string blob = blob_of(*stored);
    ASSERT_GT(blob.size(), 40u);
    const auto flipped_from_end = [&](std::size_t back) {
        std::string b = blob;
        b[b.size() - back] = static_cast<char>(b[b.size() - back] ^ 0x01);
        return stored_form(b);
    };
    const std::string payload = stored->substr(kMarker.size());

    const struct {
        const char* name;
        std::string stored;
    } cases[] = {
        // The authentication data sits at the end of the blob.
        {"last byte changed", flipped_from_end(1)},
        {"fifth byte from the end changed", flipped_from_end(5)},
        {"twentieth byte from the end changed", flipped_from_end(20)},
        {"truncated", stored_form(blob.substr(0, blob.size() - 1))},
        {"without this client's entropy", protected_without_entropy("tok-93b0")},
        {"not base64", std::string(kMarker) + "tok-93b0"},
        {"base64 without padding", std::string(kMarker) + "dG9r"},
        {"marker only", std::string(kMarker)},
        {"marker in capitals", "DPAPI:" + payload},
        {"other scheme's marker", "aes256gcm:" + payload},
        {"no marker", payload},
        {"plain token", "tok-93b0"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unprotect_secret(c.stored), std::nullopt);
    }
    EXPECT_EQ(unprotect_secret(*stored), "tok-93b0") << "the intact value still opens";
}

TEST(SecretProtectWin32, ClientIniHoldsTheTokenProtected) {
    ScratchDir dir;
    const auto path = dir / "client.ini";
    ASSERT_TRUE(save_settings(ClientSettings{.path = path, .session_token = "tok-7e55a1", .username = "Ann"}).ok());

    const std::string file = read_file(path);
    EXPECT_EQ(file.find("tok-7e55a1"), std::string::npos) << file;
    const std::string value = session_token_value(file);
    EXPECT_TRUE(value.starts_with(kMarker)) << file;
    EXPECT_EQ(unprotect_secret(value), "tok-7e55a1");

    const auto loaded = load_settings(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    EXPECT_EQ(loaded->session_token, "tok-7e55a1");
    EXPECT_EQ(loaded->username, "Ann");

    // A value protected by another program for the same user is not opened: like any value that
    // does not open, it is taken as it stands.
    const std::string foreign = protected_without_entropy("tok-foreign");
    write_file(path, "[client]\r\nsession_token=" + foreign + "\r\n");
    const auto reloaded = load_settings(path);
    ASSERT_TRUE(reloaded.ok()) << reloaded.error().text();
    EXPECT_EQ(reloaded->session_token, foreign);
}

}  // namespace
}  // namespace brenmoor
