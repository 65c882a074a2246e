// Signed self-updates: a client built with the team's Ed25519 public key installs an update only
// when the signed release statement the server keeps beside the download ("{download}.sig")
// verifies with that key and says the download is this platform's client, of exactly the bytes
// downloaded, and newer than the running client. The statement names the file's purpose, version,
// size and BLAKE3, so it is checked against the digest computed while downloading: nothing is
// read twice or held in memory.
//
// A signed statement (scripts/sign-release.sh writes one; README, "Signed updates"), lines ending
// in LF:
//   Brenmoor release statement
//   purpose {client-linux | client-windows | installer-windows | package}
//   version {client version, YYYYMMDD-HHMMSS-rev}
//   size {bytes, decimal}
//   blake3 {64 lower-case hex digits}
//   signature {128 lower-case hex digits: the Ed25519 signature of the five lines above}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
inline constexpr std::string_view kOlderUpdateText = "The update is older than this client";

// What one file of a release is, as its statement says.
struct ReleaseStatement {
    std::string purpose;
    std::string version;
    std::uint64_t size = 0;
    std::string blake3;

    bool operator==(const ReleaseStatement&) const = default;
};

// A signed statement is never longer than this: no more of one is read.
inline constexpr std::size_t kMaxSignedStatementSize = 1024;

// The purpose of this platform's client: "client-windows" or "client-linux".
std::string_view own_client_purpose();

// The five lines a signature covers.
std::string statement_text(const ReleaseStatement& statement);

// Whether `version` is newer than `running`: their time stamps (YYYYMMDD-HHMMSS) compared.
bool version_is_newer(std::string_view version, std::string_view running);

// The download as it arrived: its size and the BLAKE3 it was verified by.
struct DownloadedUpdate {
    std::uint64_t size = 0;
    std::string blake3;
};

// Ok when `signed_statement` is a well-formed statement signed by `key` that names this
// platform's client, the downloaded size and digest, and a version newer than `running_version`.
// No statement: "The update is not signed by the Brenmoor team"; a signature or statement that
// does not verify or does not name this download (another platform's client, an installer, an
// archive, other bytes): "The update's signature does not match"; an older or equal version:
// "The update is older than this client".
Status check_update_statement(const UpdateKey& key, const std::optional<std::string>& signed_statement,
                              const DownloadedUpdate& download, std::string_view running_version);

}  // namespace brenmoor
