// The login in the browser: the start of a login (its key and the page's address) and the
// page on which the development server stands in for Discord: choose an account, allow or deny.
#include <string>

#include "http_text.hpp"
#include "lib/playtest_helpers.hpp"
#include "lib/server_paths.hpp"
#include "replies.hpp"
#include "server.hpp"
#include "tokens.hpp"

namespace brenmoor::devserver {

namespace {

TextReply unknown_login_page() {
    return html_page(404, "Brenmoor login",
                     "<p>This login request is unknown, already answered or expired. Start the "
                     "login again in Brenmoor.</p>\n");
}

// A login that already has a result is treated like an unknown one, so it cannot be answered twice
// while the result waits for its socket. The caller holds server.mutex.
Reply authorize_page(Server& server, const std::string& key) {
    const auto it = server.logins.find(key);
    if (it == server.logins.end() || it->second.result) return unknown_login_page();
    // The key travels in a hidden field because authorize_decision reads it from the posted body,
    // not from the address.
    std::string form = "<p>Development server: choose the account to log in as.</p>\n"
                       "<form method=\"post\" action=\"" + std::string(server_paths::kLoginAuthorize) + "\">\n"
                       "<input type=\"hidden\" name=\"key\" value=\"" + html_escape(key) + "\">\n";
    bool first = true;
    for (const auto& user : server.state.users) {
        const std::string id = std::to_string(user.discord_id);
        // Banned accounts are marked but can still be chosen; authorize_decision turns them down.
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

// Settles a pending login. Denial and a banned account finish it as failed, while a missing or
// unknown account answers 400 and leaves it pending, so the form can be sent again. The caller
// holds server.mutex, which finish_login and push_users rely on.
Reply authorize_decision(Server& server, const HttpRequest& request) {
    const auto form = parse_form(request.body);
    const auto key = form.find("key");
    if (key == form.end()) return unknown_login_page();
    const auto pending = server.logins.find(key->second);
    if (pending == server.logins.end() || pending->second.result) return unknown_login_page();
    const auto action = form.find("action");
    // A form without an action counts as a denial, so logging in needs the field to be present.
    if (action == form.end() || action->second == "deny") {
        finish_login(server, key->second,
                     LoginResult{LoginStatus::Failed, std::nullopt, "The login was denied."});
        return html_page(200, "Brenmoor login", "<p>The login was denied. You can close this window.</p>\n");
    }
    const auto id_field = form.find("discord_id");
    // A missing field and a value that is not a number both end as no id, and so as no user.
    const auto id = id_field == form.end() ? std::nullopt : parse_u64(id_field->second);
    StoredUser* user = id ? find_user(server.state, *id) : nullptr;
    if (!user) return html_page(400, "Brenmoor login", "<p>Choose an account.</p>\n");
    if (user->banned) {
        finish_login(server, key->second,
                     LoginResult{LoginStatus::Failed, std::nullopt, "This account is banned."});
        return html_page(200, "Brenmoor login", "<p>This account is banned.</p>\n");
    }
    // The session keeps only the hash of the token. The token itself leaves once, inside the login
    // result.
    const std::string token = random_token();
    server.state.sessions.push_back(StoredSession{sha256_hex(token), user->discord_id});
    const std::uint64_t now = unix_now();
    // Zero means the account has not logged in before; later logins keep the first time.
    if (user->first_seen == 0) user->first_seen = now;
    user->last_seen = now;
    const std::string username = user->username;
    log_line("login: " + username + " logged in");
    persist(server);
    // Comes after the session is added and persist has run, so a client that uses the token at
    // once finds its session. The token goes to the waiting socket, or stays in the pending entry
    // until one opens.
    finish_login(server, key->second, LoginResult{LoginStatus::Ok, token, std::nullopt});
    // Sent after the session exists, so the admins see the user as logged in.
    push_users(server);
    return html_page(200, "Brenmoor login",
                     "<p>Logged in as " + html_escape(username) +
                         ". You can close this window and return to Brenmoor.</p>\n");
}

}  // namespace

// Creates a pending login with no result yet. The client gets the key for its waiting socket and
// an address with the same key for the browser, which is how the two meet. No lock is taken here,
// so the caller must hold server.mutex.
Reply login_start(Server& server) {
    const std::uint64_t now = unix_now();
    drop_expired_logins(server, now);
    const std::string key = random_token();
    server.logins[key] = PendingLogin{now, std::nullopt};
    LoginStartResponse response{key, server.base_url + std::string(server_paths::kLoginAuthorize) + "?key=" + key};
    return json_reply(200, encode_text(response));
}

Reply login_page(Server& server, const HttpRequest& request, std::string_view query) {
    // Held for the whole request, because the helpers below read and change logins, users and
    // sessions without locking.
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

}  // namespace brenmoor::devserver
