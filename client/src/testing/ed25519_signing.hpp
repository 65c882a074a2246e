// Ed25519 key pairs and signatures for the tests of signed self-updates, through OpenSSL's EVP
// interface as the release scripts' openssl command makes them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "lib/blake3_hash.hpp"
#include "worker/update_signature.hpp"

namespace brenmoor::testing_support {

struct SigningKey {
    std::string private_pem;
    std::string public_pem;
};

namespace ed25519_detail {

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

inline std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace ed25519_detail

// A fresh key pair; empty texts if OpenSSL fails.
inline SigningKey make_signing_key() {
    using namespace ed25519_detail;
    Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1) return {};
    Owned<EVP_PKEY> key(raw);
    Owned<BIO> private_bio(BIO_new(BIO_s_mem()));
    Owned<BIO> public_bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PrivateKey(private_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(public_bio.get(), key.get()) != 1) {
        return {};
    }
    return {bio_text(private_bio.get()), bio_text(public_bio.get())};
}

// The 64-byte signature of `message` by the private key in `private_pem`; empty if OpenSSL fails.
inline std::string sign_message(const std::string& private_pem, std::string_view message) {
    using namespace ed25519_detail;
    Owned<BIO> bio(BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size())));
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return {};
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data,
                       message.size()) != 1) {
        return {};
    }
    signature.resize(size);
    return signature;
}

// A signed release statement, as scripts/sign-release.sh writes it: `statement`'s lines and the
// signature line.
inline std::string sign_statement(const std::string& private_pem, const ReleaseStatement& statement) {
    const std::string text = statement_text(statement);
    const std::string signature = sign_message(private_pem, text);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(signature.data());
    return text + "signature " + to_hex({bytes, signature.size()}) + "\n";
}

// The statement of `bytes` as the release's file for `purpose` at `version`, signed.
inline std::string sign_release(const std::string& private_pem, std::string_view bytes,
                                std::string purpose = std::string(own_client_purpose()),
                                std::string version = "29991231-235959-next") {
    return sign_statement(private_pem, {std::move(purpose), std::move(version), bytes.size(), hash_bytes(bytes)});
}

}  // namespace brenmoor::testing_support
