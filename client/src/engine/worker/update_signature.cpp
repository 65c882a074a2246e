// Signed release statements of self-updates, read strictly and checked with OpenSSL's EVP
// interface (Ed25519).
#include "worker/update_signature.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "lib/strings.hpp"

namespace brenmoor {

namespace {

// Decides whether a downloaded update may be installed. The text is split strictly into six lines,
// the signature in the last is verified over the first five, and the parsed fields are then
// compared with the download and the running version. check_update_statement drives these steps in
// that order, so the field comparisons work on values the signature already covers. No state is
// kept between calls, and the OpenSSL objects sit in unique_ptrs, so early returns free them.
constexpr std::size_t kEd25519SignatureSize = 64;
constexpr std::string_view kHeading = "Brenmoor release statement";
constexpr std::array<std::string_view, 4> kPurposes = {"client-linux", "client-windows", "installer-windows", "package"};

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
    // The memory BIO reads key.pem in place, without a copy, so the string has to outlive it.
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(key.pem.data(), static_cast<int>(key.pem.size())));
    if (!bio) return nullptr;
    PkeyPtr pkey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // The PEM reader accepts other algorithms too: an EC key parses without error and is turned
    // down only by this type check.
    if (!pkey || EVP_PKEY_id(pkey.get()) != EVP_PKEY_ED25519) return nullptr;
    return pkey;
}

// False stands for an unusable key, a wrong signature length, an OpenSSL failure and a mismatch
// alike. The EVP results are compared with 1 because a failure may be negative, which would count
// as true.
bool verify_ed25519(const UpdateKey& key, std::string_view message, const std::string& signature) {
    const PkeyPtr pkey = read_ed25519_key(key);
    if (!pkey || signature.size() != kEd25519SignatureSize) return false;
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    // Ed25519 signs the message itself, in one pass: no digest is named.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool is_lower_hex(std::string_view text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Spaces and line breaks are excluded, so a version cannot spill into another field. The date
// shape is not checked here.
bool is_version_text(std::string_view text) {
    return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                      c == '.' || c == '_';
           });
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the loop cannot
    // overflow. "0" passes but "007" does not: each number has one spelling.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The value of line `line` when it reads "{key} {value}".
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
    // The length test comes first so that line[key.size()] stays in range. "size " still passes,
    // with an empty value that decimal then refuses.
    if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ' ') return std::nullopt;
    return line.substr(key.size() + 1);
}

// The bytes of hex digits already checked by is_lower_hex.
std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(*hex_digit_value(hex[i]) * 16 + *hex_digit_value(hex[i + 1]));
    }
    return bytes;
}

// signed_text is a view into the caller's text, which must outlive this object; the other members
// own their bytes.
struct SignedStatement {
    ReleaseStatement statement;
    std::string_view signed_text;  // the five lines, as received
    std::string signature;         // raw bytes
};

// A signed statement exactly as the format has it; none for anything else.
std::optional<SignedStatement> read_signed_statement(std::string_view text) {
    if (text.size() > kMaxSignedStatementSize || !text.ends_with('\n')) return std::nullopt;
    std::vector<std::string_view> lines;
    // The final LF checked above means find always succeeds here. For "a\nb\n" the starts are 0
    // and 2, and the loop ends at 4.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() != 6 || lines[0] != kHeading) return std::nullopt;
    const auto purpose = field(lines[1], "purpose");
    const auto version = field(lines[2], "version");
    const auto size = field(lines[3], "size");
    const auto blake3 = field(lines[4], "blake3");
    const auto signature = field(lines[5], "signature");
    if (!purpose || std::find(kPurposes.begin(), kPurposes.end(), *purpose) == kPurposes.end()) return std::nullopt;
    if (!version || !is_version_text(*version) || !size || !decimal(*size)) return std::nullopt;
    if (!blake3 || !is_lower_hex(*blake3, 64) || !signature || !is_lower_hex(*signature, 2 * kEd25519SignatureSize)) {
        return std::nullopt;
    }
    SignedStatement out;
    out.statement = {std::string(*purpose), std::string(*version), *decimal(*size), std::string(*blake3)};
    // Cuts the signature line and its LF but keeps the LF after blake3, which is signed too.
    // Verification uses these received bytes, not a rendering of the parsed fields.
    out.signed_text = text.substr(0, text.size() - lines[5].size() - 1);
    out.signature = from_hex(*signature);
    return out;
}

}  // namespace

std::string_view own_client_purpose() {
#ifdef _WIN32
    return "client-windows";
#else
    return "client-linux";
#endif
}

// Has to keep the order and spelling read_signed_statement demands. The fields are not checked
// here.
std::string statement_text(const ReleaseStatement& s) {
    return std::string(kHeading) + "\npurpose " + s.purpose + "\nversion " + s.version + "\nsize " +
           std::to_string(s.size) + "\nblake3 " + s.blake3 + "\n";
}

bool version_is_newer(std::string_view version, std::string_view running) {
    constexpr std::size_t kStamp = 15;  // YYYYMMDD-HHMMSS
    // Fixed-width digits make text order the same as time order. The revision after the stamp is
    // ignored, so two builds with the same stamp are not newer than each other.
    return version.substr(0, kStamp) > running.substr(0, kStamp);
}

Status check_update_statement(const UpdateKey& key, const std::optional<std::string>& signed_statement,
                              const DownloadedUpdate& download, std::string_view running_version) {
    // Only an absent statement counts as unsigned. An empty one goes on to the parser and gets the
    // bad signature text.
    if (!signed_statement) return make_error(std::string(kUnsignedUpdateText));
    const auto read = read_signed_statement(*signed_statement);
    if (!read || !verify_ed25519(key, read->signed_text, read->signature)) {
        return make_error(std::string(kBadSignatureText));
    }
    const ReleaseStatement& s = read->statement;
    // The parser admits only lower-case digests, so the download's is lowered before comparing.
    if (s.purpose != own_client_purpose() || s.size != download.size || s.blake3 != ascii_lower(download.blake3)) {
        return make_error(std::string(kBadSignatureText));
    }
    if (!version_is_newer(s.version, running_version)) return make_error(std::string(kOlderUpdateText));
    return Ok{};
}

}  // namespace brenmoor
