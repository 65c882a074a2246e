// The statement check of self-updates: only the team's signed statement that names this
// platform's client, these bytes and a newer version passes, and each refusal says which it is.
#include "worker/update_signature.hpp"

#include <gtest/gtest.h>

#include "lib/blake3_hash.hpp"
#include "testing/ed25519_signing.hpp"

namespace brenmoor {
namespace {

using testing_support::make_signing_key;
using testing_support::sign_release;
using testing_support::sign_statement;

// Runs check_update_statement over a table of statements signed with freshly made keys, then
// checks the rendered text, the size limit and the version order directly. One body, its digest
// and one accepted statement form the base, and the refused cases depart from it in key,
// signature, field or format. This running version is shared by the whole table, so the dates in
// the statements are chosen around it.
constexpr const char* kRunning = "20270101-120000-abc1234";

TEST(UpdateStatement, OnlyTheTeamsStatementOfThisClientAndTheseBytesAtANewerVersionPasses) {
    const auto team = make_signing_key();
    const auto other = make_signing_key();
    // With an empty key the bad signature cases would pass for the wrong reason, so the test stops
    // here.
    ASSERT_FALSE(team.public_pem.empty());
    const std::string body = "MZ client build 20270102\n" + std::string(100'000, 'x');
    const DownloadedUpdate download{body.size(), hash_bytes(body)};
    const std::string own(own_client_purpose());
    // Picks whichever client this build is not, so the case holds on both platforms.
    const std::string other_platform = own == "client-linux" ? "client-windows" : "client-linux";
    const std::string good = sign_release(team.private_pem, body, own, "20270102-080000-def5678");
    std::string damaged = good;
    // Offset 10 from the end lies within the signature's hex digits. Swapping one digit for a
    // different one keeps the format valid, so the refusal comes from the verification and not
    // from the parser.
    damaged[good.size() - 10] = damaged[good.size() - 10] == 'a' ? 'b' : 'a';
    std::string edited = good;
    // The body is 100025 bytes, so "size 100025" becomes "size 900025": still a well-formed
    // number, which leaves the signature to catch the change.
    edited.replace(edited.find("size "), 6, "size 9");  // a statement changed after signing
    // An EC key of another algorithm, in the same PEM form.
    const std::string not_ed25519 =
        "-----BEGIN PUBLIC KEY-----\n"
        "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAExCfD4iuoEYl3YZ426atM3qDvv2Ip\n"
        "jEjUk32g3nqcVRJGs6qeopXa4O/rvpiGfXI+7ZhZehEA4qKjdje30QmdPw==\n"
        "-----END PUBLIC KEY-----\n";

    struct Case {
        const char* what;
        std::string key;
        std::optional<std::string> statement;
        // No value means the statement must be accepted.
        std::optional<std::string_view> refusal;
    };
    // The archive and installer cases carry valid team signatures, so the purpose alone refuses
    // them. Adding "!" to the body changes both size and digest, while the case with the hash of
    // "other" keeps the size and leaves the digest to decide. The two version cases are right in
    // everything else, because the version is compared last.
    const Case cases[] = {
        {"the team's statement of this client", team.public_pem, good, std::nullopt},
        {"no statement", team.public_pem, std::nullopt, kUnsignedUpdateText},
        {"signed by another key", team.public_pem,
         sign_release(other.private_pem, body, own, "20270102-080000-def5678"), kBadSignatureText},
        {"a damaged signature", team.public_pem, damaged, kBadSignatureText},
        {"a statement edited after signing", team.public_pem, edited, kBadSignatureText},
        {"another platform's client", team.public_pem,
         sign_release(team.private_pem, body, other_platform, "20270102-080000-def5678"), kBadSignatureText},
        {"the release archive", team.public_pem, sign_release(team.private_pem, body, "package", "20270102-080000-def5678"),
         kBadSignatureText},
        {"the installer", team.public_pem,
         sign_release(team.private_pem, body, "installer-windows", "20270102-080000-def5678"), kBadSignatureText},
        {"a statement of other bytes", team.public_pem,
         sign_release(team.private_pem, body + "!", own, "20270102-080000-def5678"), kBadSignatureText},
        {"the same size, other bytes", team.public_pem,
         sign_statement(team.private_pem, {own, "20270102-080000-def5678", body.size(), hash_bytes("other")}),
         kBadSignatureText},
        {"an older client", team.public_pem, sign_release(team.private_pem, body, own, "20261231-235959-old"),
         kOlderUpdateText},
        {"the running version itself", team.public_pem, sign_release(team.private_pem, body, own, kRunning),
         kOlderUpdateText},
        {"the raw signature of the bytes, as before", team.public_pem,
         testing_support::sign_message(team.private_pem, body), kBadSignatureText},
        {"an empty file", team.public_pem, std::string(), kBadSignatureText},
        {"a statement with a line more", team.public_pem, "note hello\n" + good, kBadSignatureText},
        {"a key that is not Ed25519", not_ed25519, good, kBadSignatureText},
        {"a key that is no PEM", "not a key", good, kBadSignatureText},
    };
    for (const Case& c : cases) {
        const Status checked = check_update_statement(UpdateKey{c.key}, c.statement, download, kRunning);
        if (!c.refusal) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on an ok status.
            EXPECT_TRUE(checked.ok()) << c.what << ": " << checked.error().text();
        } else {
            // ASSERT rather than EXPECT, since the next line reads the error and needs there to be
            // one.
            ASSERT_FALSE(checked.ok()) << c.what;
            EXPECT_EQ(checked.error().text(), *c.refusal) << c.what;
        }
    }
}

TEST(UpdateStatement, TheFormatIsFiveLinesAndTheirSignature) {
    EXPECT_EQ(statement_text({"client-linux", "20270102-080000-def5678", 123, std::string(64, 'a')}),
              "Brenmoor release statement\npurpose client-linux\nversion 20270102-080000-def5678\nsize 123\nblake3 " +
                  std::string(64, 'a') + "\n");
    const std::string signed_text = sign_release(make_signing_key().private_pem, "bytes");
    EXPECT_LE(signed_text.size(), kMaxSignedStatementSize);
    // The searched text is 11 characters long, its leading LF included, so the rest starts at the
    // first hex digit: 128 digits and the final LF make 129.
    EXPECT_EQ(signed_text.substr(signed_text.rfind("\nsignature ") + 11).size(), 129u) << "128 hex digits and LF";
    // The suffixes run against the dates, "a" on the later and "z" on the earlier, so a comparison
    // led by the revision would fail here.
    EXPECT_TRUE(version_is_newer("20270102-000000-a", "20270101-235959-z"));
    EXPECT_FALSE(version_is_newer("20270101-235959-z", "20270102-000000-a"));
    EXPECT_FALSE(version_is_newer("20270101-120000-b", "20270101-120000-a")) << "the same time stamp is not newer";
}

}  // namespace
}  // namespace brenmoor
