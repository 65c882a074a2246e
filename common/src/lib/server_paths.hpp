// The server's fixed paths, the same for the client that asks and the server that answers.
// Paths that carry a slug or an id are built by the client's api_paths and matched by the
// server's route table.
#pragma once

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

}  // namespace brenmoor::server_paths
