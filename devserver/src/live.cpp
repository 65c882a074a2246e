// Live events: who may open /api/ws, what each socket receives first, and every push.
#include <algorithm>

#include "http_text.hpp"
#include "lib/playtest_helpers.hpp"
#include "server.hpp"

namespace brenmoor::devserver {

namespace {

TextReply refusal(unsigned status, std::string body) {
    TextReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

constexpr const char* kNoRoleText = "You have no playtest role yet. Ask an administrator for access.";

// A stored denial text wins over everything, even over a role the user still has; without one, a
// missing role gives the fixed text. An empty result means access is granted. The hello and access
// events both ask here, so they cannot disagree.
std::optional<std::string> denied_text(const StoredUser& user) {
    if (user.denied) return user.denied;
    if (!user.role) return std::string(kNoRoleText);
    return std::nullopt;
}

// A user without a role sees no playtest, and a playtest whose role list is empty is visible to
// nobody through this check. Admins get the unfiltered list in a separate event.
bool visible_to(const StoredPlaytest& p, const std::optional<std::string>& role) {
    if (!role) return false;
    return std::find(p.settings.roles.begin(), p.settings.roles.end(), *role) !=
           p.settings.roles.end();
}

std::string playtests_event(const Server& server, const std::optional<std::string>& role) {
    PlaytestsEvent event;
    for (const auto& p : server.state.playtests) {
        if (visible_to(p, role)) {
            event.list.push_back(
                PlaytestSummary{p.slug, p.settings.name, p.state, p.build, p.timestamp});
        }
    }
    return encode_text(event);
}

// Unlike playtests_event this skips the role filter and adds settings, error and file list, so it
// must go to admins only.
std::string admin_playtests_event(const Server& server) {
    AdminPlaytestsEvent event;
    for (const auto& p : server.state.playtests) {
        PlaytestDetail d;
        d.slug = p.slug;
        d.state = p.state;
        d.build = p.build;
        d.timestamp = p.timestamp;
        d.settings = p.settings;
        d.error = p.error;
        // A lookup with find leaves server.builds untouched. A playtest with no slot, or with a
        // slot that has no current build, is still listed, just with an empty file list.
        const auto slot = server.builds.find(p.slug);
        if (slot != server.builds.end() && slot->second.current) {
            d.files = slot->second.current->all_files;
        }
        event.list.push_back(std::move(d));
    }
    return encode_text(event);
}

// Slots without progress are left out; when none has any, the event still goes out with an empty
// list.
std::string progress_event(const Server& server) {
    ProgressEvent event;
    for (const auto& [slug, slot] : server.builds) {
        if (slot.progress) event.list.push_back(*slot.progress);
    }
    return encode_text(event);
}

// Login and online state are not stored with the user but worked out here from server.sessions and
// server.live as they stand. Whoever changes either must do so before calling this, or the event
// shows the old state.
std::string users_event(const Server& server) {
    UsersEvent event;
    for (const auto& u : server.state.users) {
        UserSummary s;
        s.discord_id = u.discord_id;
        s.username = u.username;
        s.role = u.role;
        s.banned = u.banned;
        // Either the stored flag or a match with the configured id makes a super admin.
        s.super_admin = u.super_admin || u.discord_id == server.state.discord.super_admin_id;
        s.logged_in = std::any_of(server.state.sessions.begin(), server.state.sessions.end(),
                                  [&](const StoredSession& x) { return x.discord_id == u.discord_id; });
        s.online = std::any_of(server.live.begin(), server.live.end(), [&](const auto& entry) {
            return entry.second.discord_id == u.discord_id;
        });
        s.ip = u.ip;
        s.first_seen = u.first_seen;
        s.last_seen = u.last_seen;
        event.list.push_back(std::move(s));
    }
    return encode_text(event);
}

std::string discord_event(const Server& server) {
    DiscordEvent event;
    event.info.settings = server.state.discord.settings;
    event.info.super_admin_id = server.state.discord.super_admin_id;
    for (const auto& g : server.state.discord.guilds) event.info.guilds.push_back(g.guild);
    return encode_text(event);
}

std::string access_event(const StoredUser& user) {
    return encode_text(AccessEvent{user.role, denied_text(user)});
}

// The user behind a (non-login) socket; none once the user is gone.
const StoredUser* conn_user(Server& server, const LiveConn& conn) {
    // Sockets that wait for a login result are registered with id 0, so they belong to no user and
    // the user pushes pass them by.
    if (conn.discord_id == 0) return nullptr;
    return find_user(server.state, conn.discord_id);
}

// Walks server.live without locking, so the caller must hold server.mutex, and the callback must
// not add or remove connections. The user is looked up again for each socket, so a changed admin
// right counts from the next push on.
template <class F>
void for_admins(Server& server, F send) {
    for (auto& [id, conn] : server.live) {
        const StoredUser* user = conn_user(server, conn);
        if (user && is_admin(*user)) send(conn);
    }
}

std::string login_event(const LoginResult& result) { return encode_text(LoginEvent{result}); }

}  // namespace

// Runs before the WebSocket is accepted. A login key leads to a socket without a user, anything
// else must authenticate. The result carries an id and not a user pointer, because the lock ends
// on return and open_live looks the user up again under its own lock.
std::variant<AcceptLive, TextReply> decide_handshake(Server& server, const HttpRequest& request) {
    if (auto fault = take_handshake_fault(server.faults)) return canned_text_reply(*fault);
    if (auto outdated = check_client_version(server, request)) return *outdated;
    const auto query = parse_form(split_target(request.target).query);
    std::lock_guard lock(server.mutex);
    if (const auto login = query.find("login"); login != query.end()) {
        // Expired entries go first, so the lookup below refuses an expired key with the same 401
        // as an unknown one.
        drop_expired_logins(server, unix_now());
        if (server.logins.find(login->second) == server.logins.end()) {
            return refusal(401, "unknown or expired login key");
        }
        return AcceptLive{0, login->second};
    }
    auto auth = authenticate(server, request);
    if (auto* refused = std::get_if<TextReply>(&auth)) return *refused;
    return AcceptLive{std::get<StoredUser*>(auth)->discord_id, {}};
}

// Registers the socket and queues its first events under one lock, so no push that holds the lock
// can slip in between. A user's socket gets hello, access and playtests in that order; an admin's
// then gets the admin lists. The callbacks only queue frames on the session, so calling them under
// the lock does not wait for the network.
std::uint64_t open_live(Server& server, const AcceptLive& who,
                        std::function<void(std::string)> send,
                        std::function<void(std::uint16_t, std::string)> close,
                        std::function<void(std::string, std::uint32_t)> send_stalled,
                        const std::string& peer_ip) {
    std::lock_guard lock(server.mutex);
    const std::uint64_t id = server.next_conn_id++;
    LiveConn& conn = server.live[id];
    conn.id = id;
    conn.discord_id = who.discord_id;
    conn.poll_key = who.poll_key;
    conn.send = std::move(send);
    conn.close = std::move(close);
    conn.send_stalled = std::move(send_stalled);
    // The browser may have answered before this socket opened. Then the result is waiting in the
    // entry and is delivered now; otherwise the socket stays registered and finish_login finds it
    // by its key.
    if (!who.poll_key.empty()) {
        const auto pending = server.logins.find(who.poll_key);
        if (pending != server.logins.end() && pending->second.result) {
            conn.send(login_event(*pending->second.result));
            conn.close(1000, "login finished");
            // Erasing the entry makes the result single-use: a second socket with this key is
            // refused at the handshake.
            server.logins.erase(pending);
        }
        return id;
    }
    StoredUser* user = find_user(server.state, who.discord_id);
    // The user can vanish between the handshake and this lock. The entry stays in server.live
    // until the read loop ends and calls close_live.
    if (!user) {
        conn.close(1008, "unknown user");
        return id;
    }
    user->ip = peer_ip;
    user->last_seen = unix_now();
    conn.send(encode_text(HelloEvent{user->username, user->discord_id, user->role, denied_text(*user)}));
    conn.send(access_event(*user));
    conn.send(playtests_event(server, user->role));
    // Built after the socket is registered and the user's address and time are set, so the new
    // user already counts as online. The same text serves this socket and the other admins.
    const std::string users = users_event(server);
    if (is_admin(*user)) {
        conn.send(admin_playtests_event(server));
        conn.send(progress_event(server));
        conn.send(users);
        conn.send(discord_event(server));
    }
    // The others see the user come online.
    for_admins(server, [&](LiveConn& other) {
        if (other.id != id) other.send(users);
    });
    return id;
}

// Called when a session's read loop ends. An unknown id is ignored. The user id is copied first
// because erasing the entry invalidates the iterator.
void close_live(Server& server, std::uint64_t id) {
    std::lock_guard lock(server.mutex);
    const auto it = server.live.find(id);
    if (it == server.live.end()) return;
    const std::uint64_t discord_id = it->second.discord_id;
    server.live.erase(it);
    if (discord_id == 0) return;
    // With two sockets open, closing the first finds the second here and nothing is pushed;
    // closing the second sets last_seen and tells the admins. The entry is already erased, so it
    // cannot count itself.
    const bool still_online = std::any_of(server.live.begin(), server.live.end(), [&](const auto& e) {
        return e.second.discord_id == discord_id;
    });
    if (still_online) return;
    if (StoredUser* user = find_user(server.state, discord_id)) user->last_seen = unix_now();
    push_users(server);
}

// Parsing and logging happen before the lock is taken. Broken JSON or another type is logged and
// ignored, and the socket stays open. A refresh is answered with the access event alone; a login
// socket gets no answer.
void on_live_message(Server& server, std::uint64_t id, std::string_view text) {
    Result<Json> json = parse_json(text);
    const bool refresh = json && json->is_object() && json->contains("type") &&
                         (*json)["type"] == "refresh";
    if (!refresh) {
        log_line("ignoring a live message that is not {\"type\":\"refresh\"}");
        return;
    }
    std::lock_guard lock(server.mutex);
    const auto it = server.live.find(id);
    if (it == server.live.end()) return;
    if (const StoredUser* user = conn_user(server, it->second)) {
        it->second.send(access_event(*user));
    }
}

// Each user's list depends on the role, so it is encoded per socket. The admin list is the same
// for all admins: it is encoded when the first one turns up and then reused, and an empty string
// means it is not built yet.
void push_playtests(Server& server) {
    std::string admin_list;
    for (auto& [id, conn] : server.live) {
        const StoredUser* user = conn_user(server, conn);
        if (!user) continue;
        conn.send(playtests_event(server, user->role));
        if (is_admin(*user)) {
            if (admin_list.empty()) admin_list = admin_playtests_event(server);
            conn.send(admin_list);
        }
    }
}

void push_progress(Server& server) {
    const std::string event = progress_event(server);
    for_admins(server, [&](LiveConn& conn) { conn.send(event); });
}

void push_users(Server& server) {
    const std::string event = users_event(server);
    for_admins(server, [&](LiveConn& conn) { conn.send(event); });
}

void push_discord(Server& server) {
    const std::string event = discord_event(server);
    for_admins(server, [&](LiveConn& conn) { conn.send(event); });
}

void push_access_all(Server& server) {
    for (auto& [id, conn] : server.live) {
        if (const StoredUser* user = conn_user(server, conn)) conn.send(access_event(*user));
    }
}

// Ends every socket of this user, each with the event queued ahead of the close so that it is sent
// first. Entries are not erased here, which keeps the loop valid; close_live removes them later.
void log_out_user(Server& server, std::uint64_t discord_id, const std::string& reason) {
    const std::string event = encode_text(LoggedOutEvent{reason});
    for (auto& [id, conn] : server.live) {
        if (conn.discord_id != discord_id) continue;
        conn.send(event);
        conn.close(1000, reason);
    }
}

// The counterpart of the login branch in open_live: whichever side comes second delivers the
// result. An unknown key drops it. The caller holds server.mutex.
void finish_login(Server& server, const std::string& poll_key, LoginResult result) {
    const auto pending = server.logins.find(poll_key);
    if (pending == server.logins.end()) return;
    for (auto& [id, conn] : server.live) {
        if (conn.poll_key != poll_key) continue;
        conn.send(login_event(result));
        conn.close(1000, "login finished");
        server.logins.erase(pending);
        // The iterator is dead after the erase, so the function must leave here and not reach the
        // assignment below.
        return;
    }
    // Nobody waits yet: the result goes to the first socket that opens with this key.
    pending->second.result = std::move(result);
}

}  // namespace brenmoor::devserver
