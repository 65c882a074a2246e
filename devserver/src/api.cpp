// The client API under /api/: a table of routes, each a method, a path pattern and its
// handler, and the handlers themselves; and the top-level routing of every HTTP request.
#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "content_store.hpp"
#include "precompress.hpp"
#include "http_text.hpp"
#include "lib/chunk_index.hpp"
#include "lib/playtest_helpers.hpp"
#include "lib/server_paths.hpp"
#include "replies.hpp"
#include "server.hpp"
#include "tokens.hpp"

namespace brenmoor::devserver {

namespace {

// What a permitted request may read. In a value returned by role_access no pointer is null, but
// all of them borrow from the server's state and builds, so they hold only while the mutex is held
// and must not be kept in a reply.
struct RoleAccess {
    StoredPlaytest* playtest = nullptr;
    const RoleBuild* build = nullptr;
    const PlaytestBuild* whole = nullptr;
};

// The role's build of a playtest the user may see, or the refusal.
// None when the user's role sees the playtest, else the refusal.
std::optional<TextReply> refuse_unless_role_sees(const StoredPlaytest& playtest, const StoredUser& user) {
    // This has to come first, since the search below dereferences the role. A playtest with an
    // empty role list is refused to everyone.
    if (!user.role) return text(403, "you have no playtest role");
    const auto& roles = playtest.settings.roles;
    if (std::find(roles.begin(), roles.end(), *user.role) == roles.end()) {
        return text(403, "this playtest is not available to your role");
    }
    return std::nullopt;
}

std::variant<RoleAccess, TextReply> role_access(Server& server, const StoredUser& user,
                                                std::string_view slug) {
    // The order of the checks decides the answer: 404 for an unknown slug, 403 for the role, and
    // only then 409 for a missing build, so a user without access is not told how the build is
    // going.
    StoredPlaytest* playtest = find_playtest(server.state, slug);
    if (!playtest) return text(404, "unknown playtest");
    if (auto refusal = refuse_unless_role_sees(*playtest, user)) return *refusal;
    const auto slot = server.builds.find(playtest->slug);
    // A slot can exist before it has a current build. The build status is looked at only when
    // there is none, so a playtest whose latest build failed goes on serving the build it still
    // has.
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

Reply manifest(Server& server, const StoredUser& user, const HttpRequest& request, std::string_view slug) {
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
    TextReply reply = json_reply(200, std::move(body));
    // A manifest of many files is mostly paths and hex digests: compressed, about half of it.
    reply.headers.emplace_back("Vary", "Accept-Encoding");
    if (reply.body.size() >= 1024 && accepts_zstd(request.header("accept-encoding"))) {
        if (std::string compressed = zstd_text(reply.body); !compressed.empty()) {
            reply.body = std::move(compressed);
            reply.headers.emplace_back("Content-Encoding", "zstd");
        }
    }
    // Where the build's files can also be fetched by digest, without the session: a header, so
    // that readers of the manifest record that know nothing of it see the same body.
    if (!server.options.content_url.empty()) reply.headers.emplace_back("X-Content-Base", server.options.content_url);
    return reply;
}

Reply playtest_file(Server& server, const StoredUser& user, const HttpRequest& request, std::string_view slug,
                    std::string_view encoded_path) {
    const auto path = percent_decode(encoded_path);
    if (!path) return text(400, "malformed file path");
    auto access = role_access(server, user, slug);
    if (auto* refusal = std::get_if<TextReply>(&access)) return *refusal;
    // Only paths the role's manifest lists are served: the URL never names a disk path.
    const RoleAccess& a = std::get<RoleAccess>(access);
    const auto& files = a.build->files;
    const auto it = files.find(*path);
    if (it == files.end()) return text(404, "no such file in this playtest");
    FileReply reply;
    reply.file = it->second;
    reply.fault_key = *path;
    // A whole file may go compressed; a range is always of the file's own bytes.
    const auto compressed = a.whole->compressed.find(it->second);
    if (compressed != a.whole->compressed.end()) {
        reply.headers.emplace_back("Vary", "Accept-Encoding");
        const auto fault = file_fault(server.faults, *path);
        if (!request.header("range") && (!fault || fault->compressed) &&
            accepts_zstd(request.header("accept-encoding"))) {
            reply.file = compressed->second;
            reply.headers.emplace_back("Content-Encoding", "zstd");
        }
    }
    return reply;
}

// Fault mode: a well-formed index of the file's size in chunks of 64 bytes, named by nothing:
// what a client that took any index's sizes would cut its old file into.
ChunkIndex tiny_chunk_index(std::uint64_t file_size) {
    ChunkIndex index{ChunkParams{64, 64, 64}, file_size, {}};
    for (std::uint64_t at = 0; at < file_size; at += 64) {
        index.chunks.push_back({static_cast<std::uint32_t>(std::min<std::uint64_t>(64, file_size - at)), {}});
    }
    return index;
}

// Fault mode: the index told wrong, still well-formed.
std::string lying_chunk_index(const std::string& encoded, const std::string& lie) {
    auto index = decode_chunk_index(encoded);
    if (!index || index->chunks.size() < 2) return encoded;
    if (lie == "tiny") return encode_chunk_index(tiny_chunk_index(index->file_size));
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
    server.sent_index_bytes += reply.body.size();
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
    // Leaves 199 entries so that the new one makes 200. A longer log is cut in one go: with 250
    // entries the oldest 51 are erased.
    if (launches.size() >= kKeptLaunches) launches.erase(launches.begin(), launches.end() - (kKeptLaunches - 1));
    launches.push_back(Launch{playtest->slug, user.discord_id, unix_now()});
    log_line("launch: " + user.username + " started " + playtest->slug);
    persist(server);
    return no_content();
}

// Returns the base itself when free, else the first free number from 2 on: with "demo" and
// "demo-2" taken, "demo-3". The result is unique only until the list changes, so the caller must
// add the playtest under the same hold of the mutex.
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

// Creates a playtest when the request has no slug and updates one when it has. Either way the new
// settings are in the state before the build is requested, the state saved and the playtests
// pushed.
Reply save_playtest(Server& server, const HttpRequest& request) {
    auto body = decode_text<SavePlaytestRequest>(request.body);
    if (!body) return text(400, "invalid request body: " + body.error().text());
    std::string slug;
    if (body->slug) {
        StoredPlaytest* playtest = find_playtest(server.state, *body->slug);
        if (!playtest) return text(404, "unknown playtest");
        // An update replaces the settings as a whole but keeps the slug, state and timestamp, so
        // renaming a playtest does not change its URLs.
        playtest->settings = std::move(body->settings);
        slug = playtest->slug;
    } else {
        StoredPlaytest playtest;
        // The slug is derived from the name, so this must happen before the settings are moved out
        // of the body.
        playtest.slug = unique_slug(server.state, slug_from_name(body->settings.name));
        playtest.state = PlaytestState::Closed;
        playtest.timestamp = unix_now();
        playtest.settings = std::move(body->settings);
        // Copied before the playtest is moved into the list, because the log line, the build
        // request and the reply still need it.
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
    // Looked up before the body is decoded, so an unknown playtest gives 404 even when the body is
    // malformed too.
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

// Changes no settings; it requests a build from the ones already stored, then saves and pushes as
// the other playtest changes do.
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
    // Only the summary of each release is sent; its assets are fetched one release at a time
    // through the assets route.
    for (const auto& r : server.state.releases) list.push_back(r.info);
    return json_reply(200, encode_text(list));
}

Reply assets(Server& server, std::string_view id_text) {
    // An id that is not a number matches no release and so ends in the same 404 as an unknown one;
    // the test of id in the loop also guards the dereference.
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

// Two sources count: the flag on the user and the id in the Discord state. An id of 0 means none
// is set, and is tested so that it cannot match a user whose own id is 0.
bool is_super_admin(const Server& server, const StoredUser& user) {
    const std::uint64_t id = server.state.discord.super_admin_id;
    return user.super_admin || (id != 0 && user.discord_id == id);
}

// The rights behind the users page's buttons: the super administrator cannot be banned, and
// only the super administrator may ban another administrator or end their session.
std::optional<TextReply> refuse_user_action(const Server& server, const StoredUser& actor,
                                            const StoredUser& target, std::string_view action) {
    // Unbanning falls through both branches and is never refused here. Revoking one's own session
    // is exempt from the checks, but banning is not: an administrator who is not the super
    // administrator cannot ban even themselves.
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

// Carries out "ban", "unban" or "revoke", the three words the route table passes. The checks run
// before anything is changed, so a refusal leaves the user and their sessions as they were.
Reply user_action(Server& server, const StoredUser& actor, std::string_view id_text,
                  std::string_view action) {
    const auto id = parse_u64(id_text);
    StoredUser* user = id ? find_user(server.state, *id) : nullptr;
    if (!user) return text(404, "unknown user");
    if (auto refusal = refuse_user_action(server, actor, *user, action)) return *refusal;
    const std::uint64_t discord_id = user->discord_id;
    // Erases every stored session of the target, not just one. Both ban and revoke do this before
    // log_out_user, so the sessions are gone from the state by the time the user is logged out.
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
        // The sessions erased by the ban are not brought back, so the user has to log in again.
        user->banned = false;
        log_line("user " + user->username + " unbanned");
    } else {
        // Any action other than the two above is treated as a revoke, so a new action needs its
        // own branch before this one.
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
    // Replaces the settings as a whole rather than merging them. The super administrator's id and
    // the guild list sit beside the settings in the Discord state and are not touched.
    server.state.discord.settings = std::move(*body);
    persist(server);
    push_discord(server);
    return no_content();
}

Reply guild_refs(Server& server, std::string_view id_text, std::string_view kind) {
    const auto id = parse_u64(id_text);
    for (const auto& g : server.state.discord.guilds) {
        if (id && g.guild.id == *id) {
            // Any kind other than "roles" gives the channels; the route table passes only "roles"
            // and "channels".
            return json_reply(200, encode_text(kind == "roles" ? g.roles : g.channels));
        }
    }
    return text(404, "unknown guild");
}

// Matches exactly "login/start" and "ws", whatever the method; a longer path such as "ws/x" still
// needs a session. The answers api gives for open routes rely on there being just these two.
bool is_open_route(const std::vector<std::string_view>& p) {
    return (p.size() == 2 && p[0] == "login" && p[1] == "start") || (p.size() == 1 && p[0] == "ws");
}

// Who may use an /api/ route (`p`: the path after "/api/", split): nobody needs a session for
// the open routes (monostate); elsewhere the user, or the refusal (401, 403, administrators
// only). Caller holds the mutex.
std::variant<std::monostate, StoredUser*, TextReply> api_gate(Server& server, const HttpRequest& request,
                                                             const std::vector<std::string_view>& p) {
    // Must come before authentication, since a client that is logging in has no session yet.
    if (is_open_route(p)) return std::monostate{};
    auto auth = authenticate(server, request);
    if (auto* refusal = std::get_if<TextReply>(&auth)) return *refusal;
    StoredUser* user = std::get<StoredUser*>(auth);
    // Decided on the first segment alone, before the route table is searched, so a user who is not
    // an administrator gets 403 even for an admin path that does not exist.
    if (!p.empty() && p[0] == "admin" && !is_admin(*user)) return text(403, "administrators only");
    return user;
}

// What a route's handler is given: the server (its mutex held), the user, the request, the
// path's "*" segments in order and what its "**" matched (still percent-encoded).
struct RouteCall {
    Server& server;
    StoredUser& user;
    const HttpRequest& request;
    // The segments are views into the request path, which handle_http keeps alive until the
    // handler returns; a handler that stores one must copy it.
    std::vector<std::string_view> args;
    std::string_view rest;
    std::string_view path;  // the whole path after "/api/", which `rest` ends
};

struct Route {
    std::string_view method;
    // After "/api/": literal segments, "*" for any one segment, "**" (last) for one or more.
    std::string_view pattern;
    // A plain function pointer keeps the table constexpr, so its lambdas cannot capture; whatever
    // a handler needs has to come through the call.
    Reply (*handle)(RouteCall& call);
};

// The routes that need a session; those under admin/ need an administrator too (api_gate).
constexpr Route kRoutes[] = {
    {"GET", "playtests/*/manifest", [](RouteCall& c) { return manifest(c.server, c.user, c.request, c.args[0]); }},
    {"GET", "playtests/*/files/**", [](RouteCall& c) { return playtest_file(c.server, c.user, c.request, c.args[0], c.rest); }},
    {"GET", "playtests/*/chunks/*", [](RouteCall& c) { return chunk_index(c.server, c.user, c.args[0], c.args[1]); }},
    {"POST", "playtests/*/started", [](RouteCall& c) { return started(c.server, c.user, c.args[0]); }},
    {"POST", "admin/playtests", [](RouteCall& c) { return save_playtest(c.server, c.request); }},
    {"POST", "admin/playtests/*/state", [](RouteCall& c) { return set_state(c.server, c.request, c.args[0]); }},
    {"POST", "admin/playtests/*/rebuild", [](RouteCall& c) { return rebuild(c.server, c.args[0]); }},
    {"GET", "admin/releases", [](RouteCall& c) { return releases(c.server); }},
    {"GET", "admin/releases/*/assets", [](RouteCall& c) { return assets(c.server, c.args[0]); }},
    {"POST", "admin/users/*/ban", [](RouteCall& c) { return user_action(c.server, c.user, c.args[0], "ban"); }},
    {"POST", "admin/users/*/unban", [](RouteCall& c) { return user_action(c.server, c.user, c.args[0], "unban"); }},
    {"POST", "admin/users/*/revoke", [](RouteCall& c) { return user_action(c.server, c.user, c.args[0], "revoke"); }},
    {"POST", "admin/discord", [](RouteCall& c) { return save_discord(c.server, c.request); }},
    {"POST", "admin/discord/refresh-roles",
     [](RouteCall& c) -> Reply {
         push_access_all(c.server);
         return no_content();
     }},
    {"GET", "admin/discord/guilds/*/roles", [](RouteCall& c) { return guild_refs(c.server, c.args[0], "roles"); }},
    {"GET", "admin/discord/guilds/*/channels",
     [](RouteCall& c) { return guild_refs(c.server, c.args[0], "channels"); }},
};

// Whether the path's segments match the pattern; fills the call's arguments when they do.
bool route_matches(std::string_view pattern, const std::vector<std::string_view>& path, RouteCall& call) {
    const std::vector<std::string_view> want = split_path(pattern);
    // One call object serves the whole table, and a pattern that fails halfway may already have
    // stored arguments; without this they would shift the next route's.
    call.args.clear();
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "**") {
            if (i >= path.size()) return false;
            // Takes the rest with its slashes by measuring how far the segment lies from the start
            // of the path. This needs the segments to be views into call.path itself, not into a
            // copy.
            call.rest = call.path.substr(static_cast<std::size_t>(path[i].data() - call.path.data()));
            return true;
        }
        if (i >= path.size()) return false;
        if (want[i] == "*") {
            call.args.push_back(path[i]);
        } else if (want[i] != path[i]) {
            return false;
        }
    }
    // A path longer than the pattern gets through the loop, so the lengths have to be compared as
    // well.
    return want.size() == path.size();
}

// The route for the path and method: its handler's reply, 405 when only the method is wrong,
// else 404.
Reply route(Server& server, StoredUser& user, const HttpRequest& request, std::string_view api_path) {
    const std::vector<std::string_view> p = split_path(api_path);
    // Both p and the call's path come from the same api_path, as route_matches needs for its
    // pointer arithmetic.
    RouteCall call{server, user, request, {}, {}, api_path};
    bool path_known = false;
    for (const Route& r : kRoutes) {
        if (!route_matches(r.pattern, p, call)) continue;
        if (r.method == request.method) return r.handle(call);
        // The search goes on, because a later entry may have the same path with the right method.
        // A GET of "playtests/demo/started" finds none and ends as 405.
        path_known = true;
    }
    return path_known ? text(405, "method not allowed") : text(404, "not found");
}

// The path must start with the API prefix, which handle_http checks before calling; the prefix is
// cut off by length alone.
Reply api(Server& server, const HttpRequest& request, std::string_view path) {
    const std::string_view api_path = path.substr(server_paths::kApiPrefix.size());
    const auto p = split_path(api_path);
    // Held through both the gate and the handler, so the user found by the gate stays valid and
    // the handlers must not lock the mutex again.
    std::lock_guard lock(server.mutex);
    // The gate runs again although refuse_before_body has already asked it: the mutex was released
    // while the body came in, and the session may have been revoked since.
    auto gate = api_gate(server, request, p);
    if (auto* refusal = std::get_if<TextReply>(&gate)) return *refusal;
    if (std::holds_alternative<std::monostate>(gate)) {
        // Of the two open routes only "ws" has one segment, so a request for it that arrives here
        // as plain HTTP gets 400; what remains is "login/start", which accepts POST only.
        if (p.size() == 1) return text(400, "expected a WebSocket upgrade");
        return request.method == "POST" ? login_start(server) : text(405, "method not allowed");
    }
    return route(server, *std::get<StoredUser*>(gate), request, api_path);
}

// The pages outside /api/, by their exact path.
struct PageRoute {
    std::string_view path;
    // The table has no method column, so a handler that accepts only some methods must check the
    // request itself. Handlers are called without the server's mutex, unlike those of the API
    // routes.
    Reply (*handle)(Server& server, const HttpRequest& request, const Target& target);
};

// The Windows and POSIX entries share their handlers, which tell them apart by the path passed on.
// These pages go through neither the client version check nor the session gate.
constexpr PageRoute kPages[] = {
    {server_paths::kWindowsClientDownload,
     [](Server& s, const HttpRequest& r, const Target& t) { return client_download(s, r, std::string(t.path)); }},
    {server_paths::kPosixClientDownload,
     [](Server& s, const HttpRequest& r, const Target& t) { return client_download(s, r, std::string(t.path)); }},
    {server_paths::kWindowsClientSignature,
     [](Server& s, const HttpRequest& r, const Target& t) { return client_signature(s, r, std::string(t.path)); }},
    {server_paths::kPosixClientSignature,
     [](Server& s, const HttpRequest& r, const Target& t) { return client_signature(s, r, std::string(t.path)); }},
    {server_paths::kLoginAuthorize,
     [](Server& s, const HttpRequest& r, const Target& t) { return login_page(s, r, t.query); }},
    {"/", [](Server&, const HttpRequest&, const Target&) -> Reply { return text(200, "Brenmoor development server\n"); }},
};

// The content store over HTTP, as any static host would serve it: no session, a file by its name,
// ranges, and the file faults of fault mode under "content/{name}".
constexpr std::string_view kContentPrefix = "/content/";

Reply content(Server& server, const HttpRequest& request, std::string_view path) {
    if (request.method != "GET") return text(405, "method not allowed");
    const std::string_view name = path.substr(kContentPrefix.size());
    const auto object = content_object(server.options.content_store, name);
    if (!object) return text(404, "no such object");
    FileReply reply;
    reply.file = *object;
    reply.fault_key = "content/" + std::string(name);
    reply.chunk_index = name.ends_with(kChunkIndexSuffix);
    reply.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
    return reply;
}

bool is_api_path(std::string_view path) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that does not scan the rest of the path.
    return path.rfind(server_paths::kApiPrefix, 0) == 0;
}

}  // namespace










// Lets a request be refused on its head alone, before its body is read. The checks keep the order
// of handle_http, so both give the same answer. None means only that the body may be read: an
// unknown route or a wrong method is still refused later.
std::optional<TextReply> refuse_before_body(Server& server, const HttpRequest& head) {
    const std::string path(split_target(head.target).path);
    // A fixed reply answers whatever comes; it is given once the body is in.
    if (fixed_reply(server.faults, head.method, path)) return std::nullopt;
    if (!is_api_path(path)) return std::nullopt;
    if (auto refusal = check_client_version(server, head)) return *refusal;
    const auto p = split_path(std::string_view(path).substr(server_paths::kApiPrefix.size()));
    // Taken only for the gate and released on return, so it is not held while the body arrives.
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
        // In bytes, 262144 against 16384 for the rest. The choice depends on the path and the
        // fixed replies alone, not on who is asking.
        return 256 * 1024;
    }
    return 16 * 1024;
}

Reply handle_http(Server& server, const HttpRequest& request) {
    const Target target = split_target(request.target);
    const std::string path(target.path);
    if (auto fixed = fixed_reply(server.faults, request.method, path)) return canned_text_reply(*fixed);
    if (is_api_path(path)) {
        if (auto refusal = check_client_version(server, request)) return *refusal;
        return api(server, request, path);
    }
    for (const PageRoute& page : kPages) {
        if (page.path == path) return page.handle(server, request, target);
    }
    if (path.starts_with(kContentPrefix) && !server.options.content_store.empty()) return content(server, request, path);
    return text(404, "not found");
}

}  // namespace brenmoor::devserver
