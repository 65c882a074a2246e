// Signed self-updates: a client built with the team's Ed25519 public key installs an update only
// when the detached signature the server keeps beside the download ("{download}.sig", the 64 raw
// signature bytes) verifies over the downloaded bytes.
//
//   if (Status signed_ok = check_update_signature(key, bytes, signature); !signed_ok) refuse();
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace brenmoor {

// The public key updates must be signed with, as a PEM "PUBLIC KEY" block.
struct UpdateKey {
    std::string pem;
};

// The key this executable was built with (the build's update key option); none: updates are
// checked by their hash alone. Each front end links the library that defines it.
std::optional<UpdateKey> release_update_key();

inline constexpr std::string_view kUnsignedUpdateText = "The update is not signed by the Brenmoor team";
inline constexpr std::string_view kBadSignatureText = "The update's signature does not match";

// Ok when `signature` is an Ed25519 signature of `bytes` by `key`. No signature: "The update is
// not signed by the Brenmoor team"; any other signature, or a key that cannot be read: "The
// update's signature does not match".
Status check_update_signature(const UpdateKey& key, std::span<const unsigned char> bytes,
                              const std::optional<std::string>& signature);

}  // namespace brenmoor
