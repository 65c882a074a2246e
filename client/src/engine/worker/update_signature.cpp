// Ed25519 signature checks of self-updates through OpenSSL's EVP interface.
#include "worker/update_signature.hpp"

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace brenmoor {

namespace {

constexpr std::size_t kEd25519SignatureSize = 64;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The Ed25519 key of a PEM block; none for anything else (another algorithm included).
PkeyPtr read_ed25519_key(const UpdateKey& key) {
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(key.pem.data(), static_cast<int>(key.pem.size())));
    if (!bio) return nullptr;
    PkeyPtr pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!pkey || EVP_PKEY_id(pkey.get()) != EVP_PKEY_ED25519) return nullptr;
    return pkey;
}

}  // namespace

Status check_update_signature(const UpdateKey& key, std::span<const unsigned char> bytes,
                              const std::optional<std::string>& signature) {
    if (!signature) return make_error(std::string(kUnsignedUpdateText));
    const PkeyPtr pkey = read_ed25519_key(key);
    if (!pkey || signature->size() != kEd25519SignatureSize) return make_error(std::string(kBadSignatureText));
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    // Ed25519 signs the message itself, in one pass: no digest is named.
    const bool verified =
        context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                         bytes.data(), bytes.size()) == 1;
    if (!verified) return make_error(std::string(kBadSignatureText));
    return Ok{};
}

}  // namespace brenmoor
