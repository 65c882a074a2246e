/*
 * Opens, reads, refreshes and closes one WebSocket connection, plain or TLS, by driving
 * asynchronous calls from blocking functions. A function starts an operation, then runs the
 * socket's own io_context on the calling thread until a handler sets a flag or a deadline passes.
 * Handlers therefore run only inside these calls, and the flags need no locks while one thread
 * uses the socket. connect_live must succeed first; after that a read or write may outlast the
 * call that started it, and LiveSocketState carries its progress to the next call.
 */
#include "ws/live_socket.hpp"

#include <cstdio>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include "backend/http.hpp"  // http_status_error: the one text form of a server rejection
#include "backend/session_token.hpp"
#include "backend/tls_setup.hpp"
#include "build_info.hpp"
#include "lib/json.hpp"
#include "lib/strings.hpp"
#include "ws/system_roots.hpp"

namespace brenmoor {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Lives on the heap behind LiveSocket's pointer, so the reference to it that pending handlers hold
// stays valid when the LiveSocket is moved. A connected socket has exactly one of the two streams
// set, and with_stream picks it.
struct LiveSocketState {
    std::optional<ssl::context> tls;  // outlives the stream that uses it
    // Declared before the streams: destroyed after them, with the handlers it still holds.
    net::io_context io;
    std::unique_ptr<PlainWs> plain;
    std::unique_ptr<TlsWs> secure;
    beast::flat_buffer buffer;
    bool reading = false;                          // a read is pending
    std::optional<beast::error_code> read_result;  // a finished read not yet taken
    bool writing = false;
};

LiveSocket::LiveSocket() = default;
LiveSocket::LiveSocket(std::unique_ptr<LiveSocketState> s) : state(std::move(s)) {}
LiveSocket::LiveSocket(LiveSocket&&) noexcept = default;
LiveSocket& LiveSocket::operator=(LiveSocket&&) noexcept = default;
LiveSocket::~LiveSocket() = default;

namespace {

constexpr std::string_view kSocketPath = "/api/ws";
constexpr std::string_view kRefreshMessage = R"({"type":"refresh"})";
constexpr auto kReadTick = std::chrono::seconds(1);
constexpr auto kWriteLimit = std::chrono::seconds(5);
constexpr auto kCloseLimit = std::chrono::seconds(1);
// How often a connection attempt looks at its stop token.
constexpr auto kStopCheck = std::chrono::milliseconds(200);

// Runs the socket's handlers until `finished()` or the deadline; returns finished().
template <class Finished>
bool run_until(net::io_context& io, Finished finished, Clock::time_point deadline) {
    while (!finished()) {
        // An io_context that ran out of work counts as stopped and would refuse to run anything
        // until restarted.
        io.restart();
        // A return of 0 means no handler ran. That ends the wait when time is up or no work is
        // left; otherwise the loop tries again.
        if (io.run_one_until(deadline) == 0 && (Clock::now() >= deadline || io.stopped())) return finished();
    }
    return true;
}

bool run_until(net::io_context& io, const bool& done, Clock::time_point deadline) {
    return run_until(io, [&done] { return done; }, deadline);
}

// Visits the open stream, plain or TLS.
template <class F>
decltype(auto) with_stream(LiveSocketState& state, F&& f) {
    if (state.secure) return f(*state.secure);
    return f(*state.plain);
}

// ---- Connecting ----

enum class Interrupted { no, timed_out, stopped };

// Runs one step of the connection until it completes; on time-out or stop request cancels
// everything (`cancel`) and lets the step finish with an error.
template <class Cancel>
Interrupted drive_step(net::io_context& io, const bool& done, Clock::time_point deadline,
                       const std::stop_token& stop, Cancel cancel) {
    for (;;) {
        // Waits in slices of at most 200 ms so that a stop request is seen soon. min() keeps the
        // last slice from running past the deadline: with 50 ms left, the slice is 50 ms.
        if (run_until(io, done, std::min(deadline, Clock::now() + kStopCheck))) return Interrupted::no;
        const bool stopped = stop.stop_requested();
        if (!stopped && Clock::now() < deadline) continue;
        // The step's handler writes to locals of the caller, so after cancelling the loop is run
        // again, for up to 5 seconds, to let the handler finish before the caller returns. Even a
        // step that succeeds in that time is reported as interrupted, and a stop request takes
        // precedence over a time-out.
        cancel();
        run_until(io, done, Clock::now() + std::chrono::seconds(5));
        return stopped ? Interrupted::stopped : Interrupted::timed_out;
    }
}

// A cancelled step's own error code would only tell of the cancellation, so the interruption is
// named first.
std::string step_error(Interrupted interrupted, const beast::error_code& ec) {
    if (interrupted == Interrupted::timed_out) return "timed out";
    if (interrupted == Interrupted::stopped) return "stopped";
    return ec.message();
}

bool is_ip_address(const std::string& host) {
    beast::error_code ec;
    (void)net::ip::make_address(host, ec);
    return !ec;
}

Result<Ok> trust_roots(ssl::context& tls, const LiveOptions& options) {
    tls.set_verify_mode(ssl::verify_peer);
    if (auto system = add_system_roots(tls.native_handle()); !system) return system;
    // The extra file adds to the system's roots and does not replace them. One that cannot be read
    // fails the connection.
    if (!options.extra_ca_file.empty()) {
        beast::error_code ec;
        tls.load_verify_file(options.extra_ca_file.string(), ec);
        if (ec) return make_error("reading the CA file " + options.extra_ca_file.string() + ": " + ec.message());
    }
    return Ok{};
}

// Resolves and connects the TCP stream of `ws`.
template <class Ws>
Status connect_tcp(LiveSocketState& state, Ws& ws, const LiveTarget& target, Clock::time_point deadline,
                   const std::stop_token& stop) {
    tcp::resolver resolver(state.io);
    tcp::resolver::results_type endpoints;
    beast::error_code ec;
    bool done = false;
    resolver.async_resolve(target.host, target.port, [&](beast::error_code e, tcp::resolver::results_type r) {
        ec = e;
        endpoints = std::move(r);
        done = true;
    });
    auto interrupted = drive_step(state.io, done, deadline, stop, [&] { resolver.cancel(); });
    if (interrupted != Interrupted::no || ec) {
        return make_error("resolving " + target.host + ": " + step_error(interrupted, ec));
    }
    auto& tcp_layer = beast::get_lowest_layer(ws);
    // Still true from the lookup; without the reset the next drive_step would return before the
    // connection is made.
    done = false;
    tcp_layer.async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) {
        ec = e;
        done = true;
    });
    interrupted = drive_step(state.io, done, deadline, stop, [&] { tcp_layer.socket().close(); });
    if (interrupted != Interrupted::no || ec) {
        return make_error("connecting to " + target.host_header + ": " + step_error(interrupted, ec));
    }
    return Ok{};
}

Status tls_handshake(LiveSocketState& state, TlsWs& ws, const LiveTarget& target, Clock::time_point deadline,
                     const std::stop_token& stop) {
    auto& stream = ws.next_layer();
    // SNI carries names only, never an address.
    if (!is_ip_address(target.host) && !SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str())) {
        return make_error("TLS handshake with " + target.host_header + ": cannot set the server name");
    }
    // Checking the chain alone would accept a valid certificate of another host; this ties it to
    // the host being connected to. It must be set before the handshake, which calls it.
    stream.set_verify_callback(ssl::host_name_verification(target.host));
    beast::error_code ec;
    bool done = false;
    stream.async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
        ec = e;
        done = true;
    });
    const auto interrupted =
        drive_step(state.io, done, deadline, stop, [&] { beast::get_lowest_layer(ws).socket().close(); });
    if (interrupted != Interrupted::no || ec) {
        return make_error("TLS handshake with " + target.host_header + ": " + step_error(interrupted, ec));
    }
    return Ok{};
}

template <class Ws>
std::optional<HandshakeFailure> websocket_handshake(LiveSocketState& state, Ws& ws, const LiveTarget& target,
                                                    const std::optional<std::string>& token,
                                                    Clock::time_point deadline, const std::stop_token& stop) {
    // Captures the token by value because the stream keeps the decorator, which may outlive this
    // call's arguments.
    ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& request) {
        request.set("X-Client-Version", CLIENT_VERSION);
        if (token) request.set(http::field::authorization, "Bearer " + *token);
    }));
    websocket::response_type response;
    beast::error_code ec;
    bool done = false;
    ws.async_handshake(response, target.host_header, target.target, [&](beast::error_code e) {
        ec = e;
        done = true;
    });
    const auto interrupted =
        drive_step(state.io, done, deadline, stop, [&] { beast::get_lowest_layer(ws).socket().close(); });
    // The server answered with ordinary HTTP instead of switching protocols, so the status and
    // body decide what kind of failure it is.
    if (interrupted == Interrupted::no && ec == websocket::error::upgrade_declined) {
        return handshake_failure(response.result_int(), response.body());
    }
    if (interrupted != Interrupted::no || ec) {
        return live::Failed{make_error("WebSocket handshake with " + target.url + ": " + step_error(interrupted, ec))};
    }
    return std::nullopt;
}

template <class Ws>
ConnectOutcome finish_connect(std::unique_ptr<LiveSocketState> state, Ws& ws, const LiveTarget& target,
                              const std::optional<std::string>& token, Clock::time_point deadline,
                              const std::stop_token& stop) {
    if (auto failure = websocket_handshake(*state, ws, target, token, deadline, stop)) {
        return std::visit([](auto&& f) -> ConnectOutcome { return std::move(f); }, std::move(*failure));
    }
    // The TCP stream's own timer is turned off because the WebSocket stream has its own timeouts,
    // set next, and the two would interfere.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    ws.read_message_max(kLiveMessageLimit);
    return LiveSocket(std::move(state));
}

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
    return url + std::string(kSocketPath) + std::string(query);
}

Result<LiveTarget> live_target(std::string_view server_url, std::string_view query) {
    auto url = live_socket_url(server_url, query);
    if (!url) return url.error();
    LiveTarget target;
    target.url = *url;
    target.tls = url->starts_with("wss://");
    const std::string_view rest = std::string_view(*url).substr(target.tls ? 6 : 5);
    // The socket path was appended, so a "/" is found there at the latest and authority_end is
    // never npos.
    const std::size_t authority_end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authority_end);
    target.target = std::string(rest.substr(authority_end));  // always holds "/api/ws"
    // Keeps brackets and port as written, while target.host loses both for the lookup and the
    // certificate check.
    target.host_header = std::string(authority);
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host has colons of its own, so the port is looked for only after the
    // closing bracket: "[h]:8443" gives host "h" and port "8443", while "[h]x" is rejected.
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
    target.port = port.empty() ? std::string(target.tls ? "443" : "80") : std::string(port);
    return target;
}

// Sorts a declined upgrade by status; anything but 401, 403 and 426 is a plain failure. A 426
// whose body cannot be decoded is still Outdated, with "unknown" as the server's version.
HandshakeFailure handshake_failure(unsigned status, std::string_view body) {
    if (status == 401 || status == 403) return live::Refused{lossy_utf8(body)};
    if (status == 426) {
        auto update = decode_text<UpdateRequired>(body);
        return live::Outdated{update ? update->server_version : std::string("unknown")};
    }
    return live::Failed{http_status_error(static_cast<std::uint16_t>(status), lossy_utf8(body))};
}

namespace {

// A login message carries the session token: it is never printed, even when unreadable.
bool may_carry_a_secret(std::string_view text) {
    // An object counts as a login only when its type is exactly "login". Valid JSON that is not an
    // object, such as an array, falls through to the word search below, like text that does not
    // parse.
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

// An unreadable message is logged and dropped as Nothing, so it does not end the connection.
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
        // A token that fails the check ends the attempt before any network traffic; it would
        // otherwise be placed in a request header.
        if (auto valid = check_session_token(*token); !valid) return live::Failed{valid.error()};
    }
    // One deadline covers the whole attempt. With a limit of 10 seconds, a lookup that takes 4
    // leaves 6 for TCP, TLS and the WebSocket handshake together.
    const Clock::time_point deadline = Clock::now() + options.connect_timeout;
    auto state = std::make_unique<LiveSocketState>();
    if (!target->tls) {
        state->plain = std::make_unique<PlainWs>(state->io);
        if (auto tcp_ok = connect_tcp(*state, *state->plain, *target, deadline, stop); !tcp_ok) {
            return live::Failed{tcp_ok.error()};
        }
        // The reference is taken in a statement of its own because function arguments are
        // evaluated in no fixed order: std::move(state) could empty the pointer before
        // *state->plain was read. The stream itself does not move, so ws stays valid.
        auto& ws = *state->plain;
        return finish_connect(std::move(state), ws, *target, token, deadline, stop);
    }
    init_openssl_without_config();
    state->tls.emplace(ssl::context::tls_client);
    // Roots and verify mode must be in place before the stream is built, because OpenSSL copies
    // settings such as the verify mode from the context when it creates a connection object.
    if (auto trusted = trust_roots(*state->tls, options); !trusted) return live::Failed{trusted.error()};
    state->secure = std::make_unique<TlsWs>(state->io, *state->tls);
    if (auto tcp_ok = connect_tcp(*state, *state->secure, *target, deadline, stop); !tcp_ok) {
        return live::Failed{tcp_ok.error()};
    }
    if (auto tls_ok = tls_handshake(*state, *state->secure, *target, deadline, stop); !tls_ok) {
        return live::Failed{tls_ok.error()};
    }
    auto& ws = *state->secure;
    return finish_connect(std::move(state), ws, *target, token, deadline, stop);
}

LiveRead read_live(LiveSocket& socket) {
    LiveSocketState& state = *socket.state;
    // A stream allows one read at a time, so a new one starts only when none is pending and no
    // result waits. A result can be waiting because send_refresh runs the same handlers and a read
    // may finish there.
    if (!state.reading && !state.read_result) {
        state.reading = true;
        with_stream(state, [&](auto& ws) {
            ws.async_read(state.buffer, [&state](beast::error_code ec, std::size_t) {
                state.reading = false;
                state.read_result = ec;
            });
        });
    }
    // A read still pending at the end of the tick stays pending for the next call.
    if (!run_until(state.io, [&state] { return state.read_result.has_value(); }, Clock::now() + kReadTick)) {
        return live::Nothing{};
    }
    const beast::error_code ec = *state.read_result;
    state.read_result.reset();
    if (!ec) {
        const bool text = with_stream(state, [](auto& ws) { return ws.got_text(); });
        std::string message = beast::buffers_to_string(state.buffer.data());
        // Without this the next message would be appended to the bytes of this one. A binary
        // message is consumed too and then ignored.
        state.buffer.consume(state.buffer.size());
        if (!text) return live::Nothing{};
        return decode_live_text(message);
    }
    if (ec == websocket::error::closed) {
        const std::string reason = with_stream(state, [](auto& ws) {
            const auto& close = ws.reason();
            return std::string(close.reason.data(), close.reason.size());
        });
        return live::Lost{reason.empty() ? std::string("connection closed by the server") : lossy_utf8(reason)};
    }
    return live::Lost{"connection lost: " + ec.message()};
}

void send_refresh(LiveSocket& socket) {
    LiveSocketState& state = *socket.state;
    if (state.writing) return;  // a refresh is still on its way
    state.writing = true;
    with_stream(state, [&](auto& ws) {
        ws.text(true);
        // The buffer is not copied, so its bytes must outlive the write; kRefreshMessage points to
        // static storage and still does when the 5-second wait ends first. In that case writing
        // stays true, and later calls return at once until the handler has run. A write error is
        // dropped here, leaving read_live to report a lost connection.
        ws.async_write(net::buffer(kRefreshMessage.data(), kRefreshMessage.size()),
                       [&state](beast::error_code, std::size_t) { state.writing = false; });
    });
    run_until(state.io, [&state] { return !state.writing; }, Clock::now() + kWriteLimit);
}

void close_live(LiveSocket& socket) {
    if (!socket.state) return;
    LiveSocketState& state = *socket.state;
    bool done = false;
    with_stream(state, [&](auto& ws) {
        // A connection that is already closed gets no close frame, and setting done makes the wait
        // below end at once.
        if (!ws.is_open()) {
            done = true;
            return;
        }
        ws.async_close(websocket::close_code::normal, [&done](beast::error_code) { done = true; });
    });
    run_until(state.io, done, Clock::now() + kCloseLimit);
    // If the close took longer than a second, its handler still refers to the local done.
    // Destroying the state here discards the handler without calling it, so done is not written
    // after this function returns.
    socket.state.reset();
}

}  // namespace brenmoor
