#include <windows.h>
// windows.h first: the data protection API needs its types.
#include <dpapi.h>

#include <string>

#include "settings/secret_protect.hpp"

namespace brenmoor {
namespace {

constexpr std::string_view kMarker = "dpapi:";
// Binds protected values to this use, so that another program's blob cannot stand in for ours.
constexpr char kEntropy[] = "brenmoor session token";

DATA_BLOB blob_of(std::string_view bytes) {
    DATA_BLOB blob{};
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return blob;
}

// Takes ownership of a blob the data protection API allocated.
std::string take_blob(DATA_BLOB& blob, bool wipe) {
    std::string out(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    if (wipe) SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    blob.pbData = nullptr;
    return out;
}

}  // namespace

Result<std::string> protect_secret(std::string_view plain) {
    if (plain.size() > (1u << 20)) return make_error("secret too large");
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB entropy = blob_of(std::string_view(kEntropy, sizeof kEntropy - 1));
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Brenmoor session token", &entropy, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return make_error("CryptProtectData failed (error " + std::to_string(GetLastError()) + ")");
    }
    return std::string(kMarker) + encode_base64(take_blob(out, false));
}

std::optional<std::string> unprotect_secret(std::string_view stored) {
    if (!stored.starts_with(kMarker)) return std::nullopt;
    auto bytes = decode_base64(stored.substr(kMarker.size()));
    if (!bytes || bytes->size() > (1u << 24)) return std::nullopt;
    DATA_BLOB in = blob_of(*bytes);
    DATA_BLOB entropy = blob_of(std::string_view(kEntropy, sizeof kEntropy - 1));
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return std::nullopt;
    }
    return take_blob(out, true);
}

}  // namespace brenmoor
