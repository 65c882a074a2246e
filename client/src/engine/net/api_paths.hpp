// The server's API paths, built in this one place. Slugs and file paths are percent-encoded
// here, so no caller splices outside text into a path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/server_paths.hpp"

namespace brenmoor {

// Byte by byte: ASCII letters and digits and "-./_~" stay, every other byte becomes "%XX".
std::string encode_file_path(std::string_view path);

// One segment of a request path (a slug): like encode_file_path, but '/' is encoded too.
std::string encode_path_segment(std::string_view segment);

}  // namespace brenmoor

namespace brenmoor::api {

inline constexpr std::string_view kLoginStart = server_paths::kLoginStart;
inline constexpr std::string_view kLiveSocket = server_paths::kLiveSocket;

// Where the server keeps the client for this platform. Each platform installs its own build:
// a Linux client that installed the Windows executable would no longer start.
#ifdef _WIN32
inline constexpr std::string_view kClientDownload = server_paths::kWindowsClientDownload;
inline constexpr std::string_view kClientSignature = server_paths::kWindowsClientSignature;
#else
inline constexpr std::string_view kClientDownload = server_paths::kPosixClientDownload;
inline constexpr std::string_view kClientSignature = server_paths::kPosixClientSignature;
#endif

// ---- A player's playtest ----
std::string manifest(std::string_view slug);                              // .../{slug}/manifest
std::string playtest_file(std::string_view slug, std::string_view path);  // .../{slug}/files/{path}
std::string started(std::string_view slug);                               // .../{slug}/started
std::string chunk_index(std::string_view slug, std::string_view blake3);   // .../{slug}/chunks/{blake3}

// ---- Administration ----
std::string admin_playtests();                        // save (create or update)
std::string admin_playtest_state(std::string_view slug);
std::string admin_playtest_rebuild(std::string_view slug);
std::string admin_releases();
std::string admin_release_assets(std::uint64_t release_id);
std::string admin_user_ban(std::uint64_t user_id, bool banned);  // .../ban or .../unban
std::string admin_user_revoke(std::uint64_t user_id);
std::string admin_discord();
std::string admin_discord_refresh_roles();
std::string admin_guild_roles(std::uint64_t guild_id);
std::string admin_guild_channels(std::uint64_t guild_id);

}  // namespace brenmoor::api
