// The server's fixed paths, the same for the client that asks and the server that answers.
// Paths that carry a slug or an id are built by the client's api_paths and matched by the
// server's route table.
#pragma once

#include <string>
#include <string_view>

namespace brenmoor::server_paths {

inline constexpr std::string_view kApiPrefix = "/api/";
inline constexpr std::string_view kLoginStart = "/api/login/start";
inline constexpr std::string_view kLiveSocket = "/api/ws";
// The page the browser opens to answer a login.
inline constexpr std::string_view kLoginAuthorize = "/login/authorize";
// Where the server keeps the client for each platform.
inline constexpr std::string_view kWindowsClientDownload = "/download/brenmoor.exe";
inline constexpr std::string_view kPosixClientDownload = "/download/brenmoor";
// The detached Ed25519 signature of each (64 bytes), where the server offers one.
inline constexpr std::string_view kWindowsClientSignature = "/download/brenmoor.exe.sig";
inline constexpr std::string_view kPosixClientSignature = "/download/brenmoor.sig";

// A content store's objects, the same for the store that writes them and the client that asks for
// them below a content base: a file's bytes "{b3[0..2]}/{b3}", its chunk index with the suffix.
inline std::string content_object_name(std::string_view blake3) {
    return std::string(blake3.substr(0, 2)) + "/" + std::string(blake3);
}
inline constexpr std::string_view kChunkIndexSuffix = ".ptci";

}  // namespace brenmoor::server_paths
