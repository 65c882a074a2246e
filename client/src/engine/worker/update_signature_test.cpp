// The signature check of self-updates: only the team's Ed25519 signature of exactly these bytes
// passes, and each refusal says which of the two it is.
#include "worker/update_signature.hpp"

#include <gtest/gtest.h>

#include "testing/ed25519_signing.hpp"

namespace brenmoor {
namespace {

using testing_support::make_signing_key;
using testing_support::sign_message;

// The span borrows the string's memory, so the text must outlive it; the case table below does.
std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(UpdateSignature, OnlyTheTeamsSignatureOfTheseBytesPasses) {
    const auto team = make_signing_key();
    const auto other = make_signing_key();
    ASSERT_FALSE(team.public_pem.empty());
    const std::string body = "MZ client build 20270101\n" + std::string(100'000, 'x');
    std::string flipped = body;
    // Index 5000 lies well inside the run of x after the 25-byte first line: 'x' (0x78) becomes
    // 'y' (0x79) and the length stays the same.
    flipped[5000] ^= 0x01;
    const std::string good = sign_message(team.private_pem, body);
    // The cases below change byte 10 and keep the first 63 bytes, so a signature of any other
    // length must stop the test here.
    ASSERT_EQ(good.size(), 64u);
    std::string damaged = good;
    // One bit changes and the length stays 64, so the length check lets this through and the
    // verification itself has to refuse it.
    damaged[10] ^= 0x40;
    // An EC key of another algorithm, in the same PEM form.
    const std::string not_ed25519 =
        "-----BEGIN PUBLIC KEY-----\n"
        "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAExCfD4iuoEYl3YZ426atM3qDvv2Ip\n"
        "jEjUk32g3nqcVRJGs6qeopXa4O/rvpiGfXI+7ZhZehEA4qKjdje30QmdPw==\n"
        "-----END PUBLIC KEY-----\n";

    struct Case {
        const char* what;
        std::string key;
        std::string bytes;
        std::optional<std::string> signature;
        // No refusal means that the check must pass.
        std::optional<std::string_view> refusal;
    };
    // A missing signature and an empty one get different texts: nullopt counts as unsigned, while
    // a string of 0 bytes is a signature that does not match.
    const Case cases[] = {
        {"signed by the team", team.public_pem, body, good, std::nullopt},
        {"no signature", team.public_pem, body, std::nullopt, kUnsignedUpdateText},
        {"signed by another key", team.public_pem, body, sign_message(other.private_pem, body), kBadSignatureText},
        {"a byte flipped in the body", team.public_pem, flipped, good, kBadSignatureText},
        {"a damaged signature", team.public_pem, body, damaged, kBadSignatureText},
        {"a signature cut short", team.public_pem, body, good.substr(0, 63), kBadSignatureText},
        {"an empty signature file", team.public_pem, body, std::string(), kBadSignatureText},
        {"a key that is not Ed25519", not_ed25519, body, good, kBadSignatureText},
        {"a key that is no PEM", "not a key", body, good, kBadSignatureText},
    };
    for (const Case& c : cases) {
        const Status checked = check_update_signature(UpdateKey{c.key}, bytes_of(c.bytes), c.signature);
        if (!c.refusal) {
            EXPECT_TRUE(checked.ok()) << c.what << ": " << checked.error().text();
        } else {
            // ASSERT ends the test here, so the next line never asks a successful Status for its
            // error.
            ASSERT_FALSE(checked.ok()) << c.what;
            EXPECT_EQ(checked.error().text(), *c.refusal) << c.what;
        }
    }
}

}  // namespace
}  // namespace brenmoor
