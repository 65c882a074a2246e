// The live socket over TLS (wss://): the system's trusted roots, SNI and host-name verification.
#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

#include "live/live_stream.hpp"
#include "net/system_roots.hpp"
#include "net/tls_setup.hpp"

namespace brenmoor {

namespace {

using live_stream::Clock;
using live_stream::Interrupted;

// Parses with the error_code overload, so a name such as "example.com" yields false instead of an
// exception. "::1" yields true; the host must come without brackets, as LiveTarget stores it.
bool is_ip_address(const std::string& host) {
    beast::error_code ec;
    (void)net::ip::make_address(host, ec);
    return !ec;
}

Status trust_roots(ssl::context& tls, const LiveOptions& options) {
    // Without verify_peer, a client handshake would succeed even when the certificate check fails.
    tls.set_verify_mode(ssl::verify_peer);
    if (auto system = add_system_roots(tls.native_handle()); !system) return system;
    if (!options.extra_ca_file.empty()) {
        beast::error_code ec;
        // Adds to the roots loaded above and does not replace them.
        tls.load_verify_file(options.extra_ca_file.string(), ec);
        if (ec) return make_error("reading the CA file " + options.extra_ca_file.string() + ": " + ec.message());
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
    // A valid chain only shows that some trusted authority signed the certificate; this callback
    // also ties it to the host, and must be set before the handshake starts.
    stream.set_verify_callback(ssl::host_name_verification(target.host));
    beast::error_code ec;
    bool done = false;
    stream.async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
        ec = e;
        done = true;
    });
    // Closing the socket makes the pending handshake finish with an error, and drive_step then
    // runs its handler while ec and done still exist.
    const auto interrupted = live_stream::drive_step(state.io, done, deadline, stop,
                                                     [&] { beast::get_lowest_layer(ws).socket().close(); });
    if (interrupted != Interrupted::no || ec) {
        return make_error("TLS handshake with " + target.host_header + ": " + live_stream::step_error(interrupted, ec));
    }
    return Ok{};
}

}  // namespace

// The socket's special members live here, beside the one unit that sees both stream types
// destroyed anyway.
LiveSocket::LiveSocket() = default;
// The flag reads the member, not the parameter, which has already been moved from; this relies on
// state being declared before tls. A null state gives false.
LiveSocket::LiveSocket(std::unique_ptr<LiveSocketState> s) : state(std::move(s)), tls(state && state->secure) {}
// The source is left with a null state but keeps its tls flag, so the flag alone doesn't show that
// a socket is usable.
LiveSocket::LiveSocket(LiveSocket&&) noexcept = default;
LiveSocket& LiveSocket::operator=(LiveSocket&&) noexcept = default;
LiveSocket::~LiveSocket() = default;

ConnectOutcome connect_tls(const LiveTarget& target, const std::optional<std::string>& token,
                           const LiveOptions& options, LiveClock::time_point deadline, const std::stop_token& stop) {
    init_openssl_without_config();
    auto state = std::make_unique<LiveSocketState>();
    state->tls.emplace(ssl::context::tls_client);
    // Must precede the stream, which copies the verify mode from the context when it is created.
    if (auto trusted = trust_roots(*state->tls, options); !trusted) return live::Failed{trusted.error()};
    state->secure = std::make_unique<TlsWs>(state->io, *state->tls);
    // One deadline covers all the steps: with 10 seconds in total and 4 spent here, TLS and the
    // WebSocket handshake share the remaining 6.
    if (auto tcp_ok = live_stream::connect_tcp(*state, *state->secure, target, deadline, stop); !tcp_ok) {
        return live::Failed{tcp_ok.error()};
    }
    // Comes before finish_connect so that the upgrade request, which carries the token, travels
    // only over the verified TLS stream.
    if (auto tls_ok = tls_handshake(*state, *state->secure, target, deadline, stop); !tls_ok) {
        return live::Failed{tls_ok.error()};
    }
    auto& ws = *state->secure;
    return live_stream::finish_connect(std::move(state), ws, target, token, deadline, stop);
}

// Needs a state made by connect_tls, as secure is null in a plain one.
LiveRead read_tls(LiveSocketState& state, const std::stop_token& stop) {
    return live_stream::read(state, *state.secure, stop);
}
void send_refresh_tls(LiveSocketState& state) { live_stream::send_refresh(state, *state.secure); }
void close_tls(LiveSocketState& state) { live_stream::close(state, *state.secure); }

}  // namespace brenmoor
