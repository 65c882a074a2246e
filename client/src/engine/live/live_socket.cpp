/*
 * Turns a server address into a WebSocket target, opens it through the plain or TLS functions, and
 * classifies what comes back. connect_live parses the URL and checks the token before any network
 * work, then picks the kind of stream; the socket's tls flag steers every later read, refresh and
 * close to that same kind. Rejected handshakes pass through handshake_failure and text frames
 * through decode_live_text, so both kinds of stream share one interpretation. Reads and refreshes
 * need a socket that still owns its state, so they must not follow close_live.
 */
#include "live/live_socket.hpp"

#include <cstdio>
#include <utility>

#include "lib/json.hpp"
#include "lib/strings.hpp"
#include "live/live_stream_kinds.hpp"
#include "net/api_paths.hpp"
#include "net/http.hpp"  // http_status_error: the one text form of a server rejection
#include "net/session_token.hpp"

namespace brenmoor {

namespace {



}  // namespace

// ---- Decisions ----

Result<std::string> live_socket_url(std::string_view server_url, std::string_view query) {
    const std::string lower = ascii_lower(server_url.substr(0, 8));
    std::string url;
    if (lower.starts_with("https://")) {
        url = "wss://" + std::string(server_url.substr(8));
    } else if (lower.starts_with("http://")) {
        url = "ws://" + std::string(server_url.substr(7));
    } else {
        return make_error("server URL must start with http:// or https://");
    }
    return url + std::string(api::kLiveSocket) + std::string(query);
}

Result<LiveTarget> live_target(std::string_view server_url, std::string_view query) {
    auto url = live_socket_url(server_url, query);
    if (!url) return url.error();
    LiveTarget target;
    target.url = *url;
    target.tls = url->starts_with("wss://");
    const std::string_view rest = std::string_view(*url).substr(target.tls ? 6 : 5);
    const std::size_t authority_end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authority_end);
    target.target = std::string(rest.substr(authority_end));  // always holds "/api/ws"
    target.host_header = std::string(authority);
    std::string_view host = authority;
    std::string_view port;
    // Brackets are handled first because an IPv6 address has colons of its own: "[::1]:8080" has
    // its "]" at index 4, giving host "::1" and port "8080". Only a colon or nothing may follow
    // the bracket.
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return make_error("server URL has a bad host: " + std::string(server_url));
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) {
            return make_error("server URL has a bad host: " + std::string(server_url));
        }
        if (!after.empty()) port = after.substr(1);
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return make_error("server URL has no host: " + std::string(server_url));
    target.host = std::string(host);
    // A bare trailing colon, as in "host:", also gets the default port, while host_header keeps
    // the colon.
    target.port = port.empty() ? std::string(target.tls ? "443" : "80") : std::string(port);
    return target;
}

HandshakeFailure handshake_failure(unsigned status, std::string_view body) {
    if (status == 401 || status == 403) return live::Refused{lossy_utf8(body), status};
    if (status == 426) {
        // A body that cannot be decoded still counts as Outdated, because the status alone decides
        // the outcome.
        auto update = decode_text<UpdateRequired>(body);
        return live::Outdated{update ? update->server_version : std::string("unknown")};
    }
    return live::Failed{http_status_error(static_cast<std::uint16_t>(status), lossy_utf8(body))};
}

namespace {

// A login message carries the session token: it is never printed, even when unreadable.
bool may_carry_a_secret(std::string_view text) {
    // Valid JSON that is not an object, such as an array, also falls through to the word search
    // below.
    if (auto json = parse_json(text); json && json->is_object()) {
        const auto type = json->find("type");
        return type != json->end() && type->is_string() && type->get_ref<const std::string&>() == "login";
    }
    return text.find("login") != std::string_view::npos;  // unparsable: judged by its words
}

}  // namespace

std::string unreadable_message_line(std::string_view text, const Error& error) {
    std::string line = "[ws] ignoring unreadable message: " + error.text();
    if (!may_carry_a_secret(text)) line += ": " + escaped_excerpt(text, kShownMessageBytes);
    return line + "\n";
}

// An unreadable message becomes Nothing rather than Lost, so one bad message does not make the
// caller drop the connection.
LiveRead decode_live_text(std::string_view text) {
    auto event = decode_text<ServerEvent>(text);
    if (event) return std::move(*event);
    const std::string line = unreadable_message_line(text, event.error());
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return live::Nothing{};
}

// ---- The socket ----

ConnectOutcome connect_live(std::string_view server_url, std::string_view query,
                            const std::optional<std::string>& token, const LiveOptions& options,
                            std::stop_token stop) {
    auto target = live_target(server_url, query);
    if (!target) return live::Failed{target.error()};
    if (token) {
        if (auto valid = check_session_token(*token); !valid) return live::Failed{valid.error()};
    }
    // One deadline covers all steps together: with the default 10 seconds, 4 spent on resolving
    // leave 6 for the rest.
    const LiveClock::time_point deadline = LiveClock::now() + options.connect_timeout;
    if (target->tls) return connect_tls(*target, token, options, deadline, stop);
    return connect_plain(*target, token, deadline, stop);
}

LiveRead read_live(LiveSocket& socket, const std::stop_token& stop) {
    return socket.tls ? read_tls(*socket.state, stop) : read_plain(*socket.state, stop);
}

void send_refresh(LiveSocket& socket) {
    if (socket.tls) {
        send_refresh_tls(*socket.state);
    } else {
        send_refresh_plain(*socket.state);
    }
}

void close_live(LiveSocket& socket) {
    // After a close the state is null, so closing again does nothing.
    if (!socket.state) return;
    if (socket.tls) {
        close_tls(*socket.state);
    } else {
        close_plain(*socket.state);
    }
    socket = LiveSocket();  // the state goes where its type is complete
}

}  // namespace brenmoor
