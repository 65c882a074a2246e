/*
 * Puts together the path part of API requests as plain strings, without the server's address. The
 * public functions choose the fixed parts, and those about one playtest, user or guild go through
 * a private helper that supplies the common prefix. Slugs, file paths and hashes are
 * percent-encoded on the way, while numeric ids are written in decimal and need no encoding.
 * Nothing here keeps state or rejects empty input.
 */
#include "net/api_paths.hpp"

#include "lib/strings.hpp"

namespace brenmoor {

std::string encode_file_path(std::string_view path) { return percent_encode(path, true); }

std::string encode_path_segment(std::string_view segment) { return percent_encode(segment, false); }

}  // namespace brenmoor

namespace brenmoor::api {

namespace {

// Only slug is encoded here. rest is appended as it stands, so a caller must encode any variable
// part of it first.
std::string playtest(std::string_view slug, std::string_view rest) {
    return "/api/playtests/" + encode_path_segment(slug) + std::string(rest);
}

std::string admin_playtest(std::string_view slug, std::string_view rest) {
    return "/api/admin/playtests/" + encode_path_segment(slug) + std::string(rest);
}

std::string admin_user(std::uint64_t user_id, std::string_view action) {
    return "/api/admin/users/" + std::to_string(user_id) + std::string(action);
}

std::string admin_guild(std::uint64_t guild_id, std::string_view rest) {
    return "/api/admin/discord/guilds/" + std::to_string(guild_id) + std::string(rest);
}

}  // namespace

std::string manifest(std::string_view slug) { return playtest(slug, "/manifest"); }
std::string playtest_file(std::string_view slug, std::string_view path) {
    // Slashes in path stay separators, so maps/x y.dat becomes maps/x%20y.dat. The joined
    // temporary lives until playtest has copied it into its result.
    return playtest(slug, "/files/" + encode_file_path(path));
}
std::string started(std::string_view slug) { return playtest(slug, "/started"); }
std::string chunk_index(std::string_view slug, std::string_view blake3) {
    return playtest(slug, "/chunks/" + encode_path_segment(blake3));
}

std::string admin_playtests() { return "/api/admin/playtests"; }
std::string admin_playtest_state(std::string_view slug) { return admin_playtest(slug, "/state"); }
std::string admin_playtest_rebuild(std::string_view slug) { return admin_playtest(slug, "/rebuild"); }
std::string admin_releases() { return "/api/admin/releases"; }
std::string admin_release_assets(std::uint64_t release_id) {
    return "/api/admin/releases/" + std::to_string(release_id) + "/assets";
}
std::string admin_user_ban(std::uint64_t user_id, bool banned) { return admin_user(user_id, banned ? "/ban" : "/unban"); }
std::string admin_user_revoke(std::uint64_t user_id) { return admin_user(user_id, "/revoke"); }
std::string admin_discord() { return "/api/admin/discord"; }
std::string admin_discord_refresh_roles() { return "/api/admin/discord/refresh-roles"; }
std::string admin_guild_roles(std::uint64_t guild_id) { return admin_guild(guild_id, "/roles"); }
std::string admin_guild_channels(std::uint64_t guild_id) { return admin_guild(guild_id, "/channels"); }

}  // namespace brenmoor::api
