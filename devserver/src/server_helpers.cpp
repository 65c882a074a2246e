// The helpers the handlers share: finding users and playtests, the session behind a request,
// the client version check, saving the state and the log.
#include <cstdio>
#include <string>

#include "http_text.hpp"
#include "lib/server_paths.hpp"
#include "replies.hpp"
#include "server.hpp"
#include "tokens.hpp"

namespace brenmoor::devserver {

namespace {

constexpr std::uint64_t kLoginKeyLifetime = 15 * 60;  // seconds

TextReply update_required(const Server& server, const std::optional<std::string_view>& version) {
    UpdateRequired body;
    // A request without the version header reads "This client (no version) is too old for this
    // server".
    body.message = "This client (" + std::string(version.value_or("no version")) +
                   ") is too old for this server; please update it.";
    body.server_version = server.options.server_version;
    body.download = server.base_url + std::string(server_paths::kWindowsClientDownload);
    return json_reply(426, encode_text(body));
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return std::string_view(value);
    }
    return std::nullopt;
}

// The pointer leads into state.users, so adding or removing users can leave it dangling;
// find_playtest has the same limit for state.playtests.
StoredUser* find_user(ServerState& state, std::uint64_t discord_id) {
    for (auto& u : state.users) {
        if (u.discord_id == discord_id) return &u;
    }
    return nullptr;
}

StoredPlaytest* find_playtest(ServerState& state, std::string_view slug) {
    for (auto& p : state.playtests) {
        if (p.slug == slug) return &p;
    }
    return nullptr;
}

void drop_expired_logins(Server& server, std::uint64_t now) {
    for (auto it = server.logins.begin(); it != server.logins.end();) {
        // The times are unsigned: without the first test, a key created after `now` (the clock was
        // set back) would wrap round to a huge age and be dropped. A key exactly 900 seconds old
        // stays, one of 901 goes.
        const bool expired = now > it->second.created && now - it->second.created > kLoginKeyLifetime;
        // erase returns the entry after the removed one; the old iterator must not be advanced
        // once its entry is gone.
        it = expired ? server.logins.erase(it) : std::next(it);
    }
}

bool is_admin(const StoredUser& user) { return user.role && *user.role == kRoleAdministrator; }

void persist(Server& server) {
    Status s = save_state(server.state, server.options.data_dir);
    if (!s) log_line("saving the state failed: " + s.error().text());
}

void log_line(const std::string& line) {
    // The newline is joined on first so that the line goes out in a single fwrite and lines from
    // several threads do not mix.
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Goes from the token's digest to a session and from there to its user; the first step that fails
// decides the reply. The returned pointer leads into server.state.users, so use it only while the
// mutex is held.
std::variant<StoredUser*, TextReply> authenticate(Server& server, const HttpRequest& request) {
    const auto header = request.header("authorization");
    if (!header) return text(401, "missing session token");
    const auto token = bearer_token(*header);
    if (!token) return text(401, "missing session token");
    const std::string digest = sha256_hex(*token);
    std::optional<std::uint64_t> owner;
    for (const auto& session : server.state.sessions) {
        // There is no break after a match: each session is compared, so the time taken does not
        // show where in the list the match stands.
        if (constant_time_equal(digest, session.token_sha256)) owner = session.discord_id;
    }
    if (!owner) return text(401, "unknown or revoked session");
    StoredUser* user = find_user(server.state, *owner);
    if (!user) return text(401, "unknown or revoked session");
    if (user->banned) return text(403, "banned");
    // Reached only by users who are let in. The two changes stay in memory here; they get to disk
    // with the next persist.
    user->last_seen = unix_now();
    user->ip = request.peer_ip;
    return user;
}

std::optional<TextReply> check_client_version(const Server& server, const HttpRequest& request) {
    const auto version = request.header("x-client-version");
    if (!client_version_older(version, server.options.min_client_version)) return std::nullopt;
    return update_required(server, version);
}

}  // namespace brenmoor::devserver
