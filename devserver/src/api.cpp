// The HTTP endpoints: the client API under /api/, the client download and the login page.
#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "http_text.hpp"
#include "lib/chunk_index.hpp"
#include "lib/blake3_hash.hpp"
#include "lib/playtest_helpers.hpp"
#include "server.hpp"
#include "tokens.hpp"

namespace brenmoor::devserver {

namespace {

constexpr const char* kJsonType = "application/json";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr std::uint64_t kLoginKeyLifetime = 15 * 60;  // seconds

TextReply text(unsigned status, std::string body) {
    TextReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

TextReply json_reply(unsigned status, std::string body) {
    TextReply r;
    r.status = status;
    r.content_type = kJsonType;
    r.body = std::move(body);
    return r;
}

TextReply no_content() { return text(204, ""); }

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path = path.substr(slash + 1);
    }
    return parts;
}

TextReply update_required(const Server& server, const std::optional<std::string_view>& version) {
    UpdateRequired body;
    body.message = "This client (" + std::string(version.value_or("no version")) +
                   ") is too old for this server; please update it.";
    body.server_version = server.options.server_version;
    body.download = server.base_url + "/download/brenmoor.exe";
    return json_reply(426, encode_text(body));
}

struct RoleAccess {
    StoredPlaytest* playtest = nullptr;
    const RoleBuild* build = nullptr;
    const PlaytestBuild* whole = nullptr;
};

// The role's build of a playtest the user may see, or the refusal.
// None when the user's role sees the playtest, else the refusal.
std::optional<TextReply> refuse_unless_role_sees(const StoredPlaytest& playtest, const StoredUser& user) {
    if (!user.role) return text(403, "you have no playtest role");
    const auto& roles = playtest.settings.roles;
    if (std::find(roles.begin(), roles.end(), *user.role) == roles.end()) {
        return text(403, "this playtest is not available to your role");
    }
    return std::nullopt;
}

std::variant<RoleAccess, TextReply> role_access(Server& server, const StoredUser& user,
                                                std::string_view slug) {
    StoredPlaytest* playtest = find_playtest(server.state, slug);
    if (!playtest) return text(404, "unknown playtest");
    if (auto refusal = refuse_unless_role_sees(*playtest, user)) return *refusal;
    const auto slot = server.builds.find(playtest->slug);
    if (slot == server.builds.end() || !slot->second.current) {
        if (playtest->build == BuildStatus::Failed) {
            return text(409, "the playtest failed to build: " + playtest->error.value_or(""));
        }
        return text(409, "the playtest is still being built");
    }
    const auto role_build = slot->second.current->roles.find(manifest_role(*user.role));
    if (role_build == slot->second.current->roles.end()) {
        return text(500, "the build has no manifest for this role");
    }
    return RoleAccess{playtest, &role_build->second, &*slot->second.current};
}

Reply manifest(Server& server, const StoredUser& user, std::string_view slug) {
    auto access = role_access(server, user, slug);
    if (auto* refusal = std::get_if<TextReply>(&access)) return *refusal;
    const RoleAccess& a = std::get<RoleAccess>(access);
    // encode_text(ManifestResponse) with the manifest encoded once per build: for a playtest of
    // 100,000 files that is the difference between a few milliseconds and half a second.
    const std::string& manifest_text = a.build->manifest_text;
    std::string body;
    body.reserve(manifest_text.size() + a.playtest->settings.name.size() + 64);
    body += R"({"name":)";
    body += encode_text(a.playtest->settings.name);
    body += R"(,"timestamp":)";
    body += std::to_string(a.playtest->timestamp);
    body += R"(,"manifest":)";
    body += manifest_text;
    body += '}';
    return json_reply(200, std::move(body));
}

Reply playtest_file(Server& server, const StoredUser& user, std::string_view slug,
                    std::string_view encoded_path) {
    const auto path = percent_decode(encoded_path);
    if (!path) return text(400, "malformed file path");
    auto access = role_access(server, user, slug);
    if (auto* refusal = std::get_if<TextReply>(&access)) return *refusal;
    // Only paths the role's manifest lists are served: the URL never names a disk path.
    const auto& files = std::get<RoleAccess>(access).build->files;
    const auto it = files.find(*path);
    if (it == files.end()) return text(404, "no such file in this playtest");
    FileReply reply;
    reply.file = it->second;
    reply.fault_key = *path;
    return reply;
}

// Fault mode: the index told wrong, still well-formed.
std::string lying_chunk_index(const std::string& encoded, const std::string& lie) {
    auto index = decode_chunk_index(encoded);
    if (!index || index->chunks.size() < 2) return encoded;
    auto& chunks = index->chunks;
    if (lie == "lengths") {
        const std::uint32_t moved = std::min<std::uint32_t>(chunks[1].length - 1, 1000);
        chunks[0].length += moved;
        chunks[1].length -= moved;
    } else {
        std::rotate(chunks.begin(), chunks.begin() + 1, chunks.end());
    }
    return encode_chunk_index(*index);
}

// The chunk index of a file the role's manifest lists, by the file's digest.
Reply chunk_index(Server& server, const StoredUser& user, std::string_view slug, std::string_view blake3) {
    auto access = role_access(server, user, slug);
    if (auto* refusal = std::get_if<TextReply>(&access)) return *refusal;
    const RoleAccess& a = std::get<RoleAccess>(access);
    const auto& files = a.build->manifest.files;
    const bool listed = std::any_of(files.begin(), files.end(), [&](const FileEntry& f) { return f.blake3 == blake3; });
    const auto index = a.whole->chunk_indexes.find(std::string(blake3));
    if (!listed || index == a.whole->chunk_indexes.end()) return text(404, "no chunk index for this file");
    TextReply reply;
    reply.status = 200;
    reply.content_type = "application/octet-stream";
    reply.body = index->second;
    if (const auto lie = chunk_lie(server.faults, index->first)) reply.body = lying_chunk_index(reply.body, *lie);
    return reply;
}

// The launch log keeps the newest launches only: state.json is rewritten on each one.
constexpr std::size_t kKeptLaunches = 200;

Reply started(Server& server, StoredUser& user, std::string_view slug) {
    StoredPlaytest* playtest = find_playtest(server.state, slug);
    if (!playtest) return text(404, "unknown playtest");
    // Only a launch the user could have made counts: the same rule as the manifest's.
    if (auto refusal = refuse_unless_role_sees(*playtest, user)) return *refusal;
    auto& launches = server.state.launches;
    if (launches.size() >= kKeptLaunches) launches.erase(launches.begin(), launches.end() - (kKeptLaunches - 1));
    launches.push_back(Launch{playtest->slug, user.discord_id, unix_now()});
    log_line("launch: " + user.username + " started " + playtest->slug);
    persist(server);
    return no_content();
}

std::string unique_slug(const ServerState& state, const std::string& base) {
    auto taken = [&](const std::string& slug) {
        return std::any_of(state.playtests.begin(), state.playtests.end(),
                           [&](const StoredPlaytest& p) { return p.slug == slug; });
    };
    if (!taken(base)) return base;
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        if (!taken(candidate)) return candidate;
    }
}

Reply save_playtest(Server& server, const HttpRequest& request) {
    auto body = decode_text<SavePlaytestRequest>(request.body);
    if (!body) return text(400, "invalid request body: " + body.error().text());
    std::string slug;
    if (body->slug) {
        StoredPlaytest* playtest = find_playtest(server.state, *body->slug);
        if (!playtest) return text(404, "unknown playtest");
        playtest->settings = std::move(body->settings);
        slug = playtest->slug;
    } else {
        StoredPlaytest playtest;
        playtest.slug = unique_slug(server.state, slug_from_name(body->settings.name));
        playtest.state = PlaytestState::Closed;
        playtest.timestamp = unix_now();
        playtest.settings = std::move(body->settings);
        slug = playtest.slug;
        server.state.playtests.push_back(std::move(playtest));
    }
    log_line("playtest " + slug + " saved");
    request_build(server, slug);
    persist(server);
    push_playtests(server);
    return json_reply(200, encode_text(SavePlaytestResponse{slug}));
}

Reply set_state(Server& server, const HttpRequest& request, std::string_view slug) {
    StoredPlaytest* playtest = find_playtest(server.state, slug);
    if (!playtest) return text(404, "unknown playtest");
    auto body = decode_text<SetStateRequest>(request.body);
    if (!body) return text(400, "invalid request body: " + body.error().text());
    playtest->state = body->state;
    log_line("playtest " + playtest->slug + " is now " + std::string(wire_name(body->state)));
    // Which files Guests receive depends on the state (sources that wait for the opening).
    request_build(server, playtest->slug);
    persist(server);
    push_playtests(server);
    return no_content();
}

Reply rebuild(Server& server, std::string_view slug) {
    StoredPlaytest* playtest = find_playtest(server.state, slug);
    if (!playtest) return text(404, "unknown playtest");
    request_build(server, playtest->slug);
    persist(server);
    push_playtests(server);
    return no_content();
}

Reply releases(Server& server) {
    std::vector<ReleaseInfo> list;
    for (const auto& r : server.state.releases) list.push_back(r.info);
    return json_reply(200, encode_text(list));
}

Reply assets(Server& server, std::string_view id_text) {
    const auto id = parse_u64(id_text);
    for (const auto& r : server.state.releases) {
        if (id && r.info.id == *id) {
            std::vector<AssetInfo> list;
            for (const auto& a : r.assets) list.push_back(a.info);
            return json_reply(200, encode_text(list));
        }
    }
    return text(404, "unknown release");
}

bool is_super_admin(const Server& server, const StoredUser& user) {
    const std::uint64_t id = server.state.discord.super_admin_id;
    return user.super_admin || (id != 0 && user.discord_id == id);
}

// The rights behind the users page's buttons: the super administrator cannot be banned, and
// only the super administrator may ban another administrator or end their session.
std::optional<TextReply> refuse_user_action(const Server& server, const StoredUser& actor,
                                            const StoredUser& target, std::string_view action) {
    const bool actor_super = is_super_admin(server, actor);
    const bool target_super = is_super_admin(server, target);
    if (action == "ban") {
        if (target_super) return text(403, "the super administrator cannot be banned");
        if (is_admin(target) && !actor_super) {
            return text(403, "only the super administrator can ban another administrator");
        }
    } else if (action == "revoke" && target.discord_id != actor.discord_id) {
        if (target_super) return text(403, "only the super administrator can end their own session");
        if (is_admin(target) && !actor_super) {
            return text(403, "only the super administrator can revoke another administrator");
        }
    }
    return std::nullopt;
}

Reply user_action(Server& server, const StoredUser& actor, std::string_view id_text,
                  std::string_view action) {
    const auto id = parse_u64(id_text);
    StoredUser* user = id ? find_user(server.state, *id) : nullptr;
    if (!user) return text(404, "unknown user");
    if (auto refusal = refuse_user_action(server, actor, *user, action)) return *refusal;
    const std::uint64_t discord_id = user->discord_id;
    auto drop_sessions = [&] {
        auto& sessions = server.state.sessions;
        sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                      [&](const StoredSession& s) {
                                          return s.discord_id == discord_id;
                                      }),
                       sessions.end());
    };
    if (action == "ban") {
        user->banned = true;
        drop_sessions();
        log_line("user " + user->username + " banned");
        log_out_user(server, discord_id, "banned");
    } else if (action == "unban") {
        user->banned = false;
        log_line("user " + user->username + " unbanned");
    } else {
        drop_sessions();
        log_line("sessions of " + user->username + " revoked");
        log_out_user(server, discord_id, "session revoked");
    }
    persist(server);
    push_users(server);
    return no_content();
}

Reply save_discord(Server& server, const HttpRequest& request) {
    auto body = decode_text<DiscordSettings>(request.body);
    if (!body) return text(400, "invalid request body: " + body.error().text());
    server.state.discord.settings = std::move(*body);
    persist(server);
    push_discord(server);
    return no_content();
}

Reply guild_refs(Server& server, std::string_view id_text, std::string_view kind) {
    const auto id = parse_u64(id_text);
    for (const auto& g : server.state.discord.guilds) {
        if (id && g.guild.id == *id) {
            return json_reply(200, encode_text(kind == "roles" ? g.roles : g.channels));
        }
    }
    return text(404, "unknown guild");
}

Reply admin_api(Server& server, const StoredUser& actor, const HttpRequest& request,
                const std::vector<std::string_view>& p) {
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    const std::size_t n = p.size();
    // p[0] == "admin"
    if (n == 2 && p[1] == "playtests") return post ? save_playtest(server, request) : text(405, "method not allowed");
    if (n == 4 && p[1] == "playtests" && (p[3] == "state" || p[3] == "rebuild")) {
        if (!post) return text(405, "method not allowed");
        return p[3] == "state" ? set_state(server, request, p[2]) : rebuild(server, p[2]);
    }
    if (n == 2 && p[1] == "releases") return get ? releases(server) : text(405, "method not allowed");
    if (n == 4 && p[1] == "releases" && p[3] == "assets") {
        return get ? assets(server, p[2]) : text(405, "method not allowed");
    }
    if (n == 4 && p[1] == "users" && (p[3] == "ban" || p[3] == "unban" || p[3] == "revoke")) {
        return post ? user_action(server, actor, p[2], p[3]) : text(405, "method not allowed");
    }
    if (n == 2 && p[1] == "discord") return post ? save_discord(server, request) : text(405, "method not allowed");
    if (n == 3 && p[1] == "discord" && p[2] == "refresh-roles") {
        if (!post) return text(405, "method not allowed");
        push_access_all(server);
        return no_content();
    }
    if (n == 5 && p[1] == "discord" && p[2] == "guilds" && (p[4] == "roles" || p[4] == "channels")) {
        return get ? guild_refs(server, p[3], p[4]) : text(405, "method not allowed");
    }
    return text(404, "not found");
}

Reply login_start(Server& server) {
    const std::uint64_t now = unix_now();
    drop_expired_logins(server, now);
    const std::string key = random_token();
    server.logins[key] = PendingLogin{now, std::nullopt};
    LoginStartResponse response{key, server.base_url + "/login/authorize?key=" + key};
    return json_reply(200, encode_text(response));
}

bool is_open_route(const std::vector<std::string_view>& p) {
    return (p.size() == 2 && p[0] == "login" && p[1] == "start") || (p.size() == 1 && p[0] == "ws");
}

// Who may use an /api/ route (`p`: the path after "/api/", split): nobody needs a session for
// the open routes (monostate); elsewhere the user, or the refusal (401, 403, administrators
// only). Caller holds the mutex.
std::variant<std::monostate, StoredUser*, TextReply> api_gate(Server& server, const HttpRequest& request,
                                                             const std::vector<std::string_view>& p) {
    if (is_open_route(p)) return std::monostate{};
    auto auth = authenticate(server, request);
    if (auto* refusal = std::get_if<TextReply>(&auth)) return *refusal;
    StoredUser* user = std::get<StoredUser*>(auth);
    if (!p.empty() && p[0] == "admin" && !is_admin(*user)) return text(403, "administrators only");
    return user;
}

Reply api(Server& server, const HttpRequest& request, std::string_view path) {
    const auto p = split_path(path.substr(5));  // after "/api/"
    const std::size_t n = p.size();
    std::lock_guard lock(server.mutex);
    auto gate = api_gate(server, request, p);
    if (auto* refusal = std::get_if<TextReply>(&gate)) return *refusal;
    if (std::holds_alternative<std::monostate>(gate)) {
        if (n == 1) return text(400, "expected a WebSocket upgrade");
        return request.method == "POST" ? login_start(server) : text(405, "method not allowed");
    }
    StoredUser& user = *std::get<StoredUser*>(gate);
    if (n >= 1 && p[0] == "admin") return admin_api(server, user, request, p);
    if (n == 3 && p[0] == "playtests" && p[2] == "manifest") {
        return request.method == "GET" ? manifest(server, user, p[1]) : text(405, "method not allowed");
    }
    if (n >= 4 && p[0] == "playtests" && p[2] == "files") {
        if (request.method != "GET") return text(405, "method not allowed");
        // Everything after ".../files/" is the (encoded) manifest path, slashes included.
        const std::string prefix = "/api/playtests/" + std::string(p[1]) + "/files/";
        return playtest_file(server, user, p[1], path.substr(prefix.size()));
    }
    if (n == 4 && p[0] == "playtests" && p[2] == "chunks") {
        return request.method == "GET" ? chunk_index(server, user, p[1], p[3]) : text(405, "method not allowed");
    }
    if (n == 3 && p[0] == "playtests" && p[2] == "started") {
        return request.method == "POST" ? started(server, user, p[1]) : text(405, "method not allowed");
    }
    return text(404, "not found");
}

Reply client_download(Server& server, const HttpRequest& request, const std::string& path) {
    if (request.method != "GET") return text(405, "method not allowed");
    const bool windows = path == "/download/brenmoor.exe" && !server.windows_client_download.file.empty();
    DownloadHash& download = windows ? server.windows_client_download : server.client_download;
    if (download.file.empty()) return text(404, "no client download on this server");
    auto blake3 = current_download_hash(download);
    if (!blake3) {
        log_line("client download: " + blake3.error().text());
        return text(500, "the client download cannot be read");
    }
    FileReply reply;
    reply.file = download.file;
    reply.fault_key = path;
    reply.headers.emplace_back("x-blake3", std::move(*blake3));
    return reply;
}

TextReply html_page(unsigned status, const std::string& title, const std::string& content) {
    TextReply r;
    r.status = status;
    r.content_type = kHtmlType;
    r.headers = {{"cache-control", "no-store"},
                 {"content-security-policy",
                  "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'"}};
    r.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
             "</title><style>body{font-family:sans-serif;margin:3em;max-width:40em}"
             "label{display:block;margin:.4em 0}button{margin-right:1em}</style></head><body>\n"
             "<h1>" + html_escape(title) + "</h1>\n" + content + "</body></html>\n";
    return r;
}

TextReply unknown_login_page() {
    return html_page(404, "Brenmoor login",
                     "<p>This login request is unknown, already answered or expired. Start the "
                     "login again in Brenmoor.</p>\n");
}

Reply authorize_page(Server& server, const std::string& key) {
    const auto it = server.logins.find(key);
    if (it == server.logins.end() || it->second.result) return unknown_login_page();
    std::string form = "<p>Development server: choose the account to log in as.</p>\n"
                       "<form method=\"post\" action=\"/login/authorize\">\n"
                       "<input type=\"hidden\" name=\"key\" value=\"" + html_escape(key) + "\">\n";
    bool first = true;
    for (const auto& user : server.state.users) {
        const std::string id = std::to_string(user.discord_id);
        std::string label = user.username + " (" + role_label(user.super_admin ||
                                user.discord_id == server.state.discord.super_admin_id, user.role) +
                            (user.banned ? ", banned" : "") + ")";
        form += "<label><input type=\"radio\" name=\"discord_id\" value=\"" + html_escape(id) +
                "\"" + (first ? " checked" : "") + "> " + html_escape(label) + "</label>\n";
        first = false;
    }
    form += "<p><button type=\"submit\" name=\"action\" value=\"allow\">Log in</button>"
            "<button type=\"submit\" name=\"action\" value=\"deny\">Deny</button></p>\n</form>\n";
    return html_page(200, "Brenmoor login", form);
}

Reply authorize_decision(Server& server, const HttpRequest& request) {
    const auto form = parse_form(request.body);
    const auto key = form.find("key");
    if (key == form.end()) return unknown_login_page();
    const auto pending = server.logins.find(key->second);
    if (pending == server.logins.end() || pending->second.result) return unknown_login_page();
    const auto action = form.find("action");
    if (action == form.end() || action->second == "deny") {
        finish_login(server, key->second,
                     LoginResult{LoginStatus::Failed, std::nullopt, "The login was denied."});
        return html_page(200, "Brenmoor login", "<p>The login was denied. You can close this window.</p>\n");
    }
    const auto id_field = form.find("discord_id");
    const auto id = id_field == form.end() ? std::nullopt : parse_u64(id_field->second);
    StoredUser* user = id ? find_user(server.state, *id) : nullptr;
    if (!user) return html_page(400, "Brenmoor login", "<p>Choose an account.</p>\n");
    if (user->banned) {
        finish_login(server, key->second,
                     LoginResult{LoginStatus::Failed, std::nullopt, "This account is banned."});
        return html_page(200, "Brenmoor login", "<p>This account is banned.</p>\n");
    }
    const std::string token = random_token();
    server.state.sessions.push_back(StoredSession{sha256_hex(token), user->discord_id});
    const std::uint64_t now = unix_now();
    if (user->first_seen == 0) user->first_seen = now;
    user->last_seen = now;
    const std::string username = user->username;
    log_line("login: " + username + " logged in");
    persist(server);
    finish_login(server, key->second, LoginResult{LoginStatus::Ok, token, std::nullopt});
    push_users(server);
    return html_page(200, "Brenmoor login",
                     "<p>Logged in as " + html_escape(username) +
                         ". You can close this window and return to Brenmoor.</p>\n");
}

Reply login_page(Server& server, const HttpRequest& request, std::string_view query) {
    std::lock_guard lock(server.mutex);
    drop_expired_logins(server, unix_now());
    if (request.method == "GET") {
        const auto params = parse_form(query);
        const auto key = params.find("key");
        return key == params.end() ? unknown_login_page() : authorize_page(server, key->second);
    }
    if (request.method == "POST") return authorize_decision(server, request);
    return text(405, "method not allowed");
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return std::string_view(value);
    }
    return std::nullopt;
}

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
        const bool expired = now > it->second.created && now - it->second.created > kLoginKeyLifetime;
        it = expired ? server.logins.erase(it) : std::next(it);
    }
}

bool is_admin(const StoredUser& user) { return user.role && *user.role == kRoleAdministrator; }

void persist(Server& server) {
    Status s = save_state(server.state, server.options.data_dir);
    if (!s) log_line("saving the state failed: " + s.error().text());
}

void log_line(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::variant<StoredUser*, TextReply> authenticate(Server& server, const HttpRequest& request) {
    const auto header = request.header("authorization");
    if (!header) return text(401, "missing session token");
    const auto token = bearer_token(*header);
    if (!token) return text(401, "missing session token");
    const std::string digest = sha256_hex(*token);
    std::optional<std::uint64_t> owner;
    for (const auto& session : server.state.sessions) {
        if (constant_time_equal(digest, session.token_sha256)) owner = session.discord_id;
    }
    if (!owner) return text(401, "unknown or revoked session");
    StoredUser* user = find_user(server.state, *owner);
    if (!user) return text(401, "unknown or revoked session");
    if (user->banned) return text(403, "banned");
    user->last_seen = unix_now();
    user->ip = request.peer_ip;
    return user;
}

std::optional<TextReply> check_client_version(const Server& server, const HttpRequest& request) {
    const auto version = request.header("x-client-version");
    if (!client_version_older(version, server.options.min_client_version)) return std::nullopt;
    return update_required(server, version);
}

std::optional<TextReply> refuse_before_body(Server& server, const HttpRequest& head) {
    const std::string path(split_target(head.target).path);
    // A fixed reply answers whatever comes; it is given once the body is in.
    if (fixed_reply(server.faults, head.method, path)) return std::nullopt;
    if (path.rfind("/api/", 0) != 0) return std::nullopt;
    if (auto refusal = check_client_version(server, head)) return *refusal;
    const auto p = split_path(std::string_view(path).substr(5));
    std::lock_guard lock(server.mutex);
    auto gate = api_gate(server, head, p);
    if (auto* refusal = std::get_if<TextReply>(&gate)) return *refusal;
    return std::nullopt;
}

std::uint64_t body_limit(Server& server, const HttpRequest& head) {
    const std::string path(split_target(head.target).path);
    // Playtest settings (their sources, command lines, init text) and Discord settings are the
    // largest bodies; everything else carries a login form or nothing.
    if (path.rfind("/api/admin/", 0) == 0 || fixed_reply(server.faults, head.method, path)) {
        return 256 * 1024;
    }
    return 16 * 1024;
}

Reply handle_http(Server& server, const HttpRequest& request) {
    const Target target = split_target(request.target);
    const std::string path(target.path);
    if (auto fixed = fixed_reply(server.faults, request.method, path)) return canned_text_reply(*fixed);
    if (path.rfind("/api/", 0) == 0) {
        if (auto refusal = check_client_version(server, request)) return *refusal;
        return api(server, request, path);
    }
    if (path == "/download/brenmoor.exe" || path == "/download/brenmoor") {
        return client_download(server, request, path);
    }
    if (path == "/login/authorize") return login_page(server, request, target.query);
    if (path == "/") return text(200, "Brenmoor development server\n");
    return text(404, "not found");
}

Result<std::string> current_download_hash(DownloadHash& download) {
    std::lock_guard lock(download.mutex);
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(download.file, error);
    const auto mtime = error ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(download.file, error);
    if (error) return make_error("reading " + download.file.string() + ": " + error.message());
    if (download.blake3.empty() || size != download.size || mtime != download.mtime) {
        auto hash = hash_file(download.file);
        if (!hash) return hash.error();
        download.blake3 = std::move(*hash);
        download.size = size;
        download.mtime = mtime;
        log_line("client download " + download.file.string() + " blake3 " + download.blake3);
    }
    return download.blake3;
}

}  // namespace brenmoor::devserver
