// The Beast side of the live socket: its state and the operations on its stream, written once
// for both kinds of stream. Included only by live_stream_plain.cpp and live_stream_tls.cpp, so
// that each kind's WebSocket operations are instantiated in a unit of its own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "build_info.hpp"
#include "lib/error.hpp"
#include "lib/strings.hpp"
#include "live/live_socket.hpp"
#include "live/live_stream_kinds.hpp"

namespace brenmoor {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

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

namespace live_stream {

using Clock = LiveClock;

inline constexpr std::string_view kRefreshMessage = R"({"type":"refresh"})";
// A read waits this long at most before its caller looks at its own state again (a token
// changed, a login no longer current); a stop request ends the wait at once.
inline constexpr auto kReadTick = std::chrono::milliseconds(250);
inline constexpr auto kWriteLimit = std::chrono::seconds(5);
inline constexpr auto kCloseLimit = std::chrono::seconds(1);
// How often a connection attempt looks at its stop token.
inline constexpr auto kStopCheck = std::chrono::milliseconds(200);

// Runs the socket's handlers until `finished()` or the deadline; returns finished().
template <class Finished>
bool run_until(net::io_context& io, Finished finished, Clock::time_point deadline) {
    while (!finished()) {
        io.restart();
        if (io.run_one_until(deadline) == 0 && (Clock::now() >= deadline || io.stopped())) return finished();
    }
    return true;
}

inline bool run_until(net::io_context& io, const bool& done, Clock::time_point deadline) {
    return run_until(io, [&done] { return done; }, deadline);
}

// ---- Connecting ----

enum class Interrupted { no, timed_out, stopped };

// Runs one step of the connection until it completes; on time-out or stop request cancels
// everything (`cancel`) and lets the step finish with an error.
template <class Cancel>
Interrupted drive_step(net::io_context& io, const bool& done, Clock::time_point deadline,
                       const std::stop_token& stop, Cancel cancel) {
    for (;;) {
        if (run_until(io, done, std::min(deadline, Clock::now() + kStopCheck))) return Interrupted::no;
        const bool stopped = stop.stop_requested();
        if (!stopped && Clock::now() < deadline) continue;
        cancel();
        run_until(io, done, Clock::now() + std::chrono::seconds(5));
        return stopped ? Interrupted::stopped : Interrupted::timed_out;
    }
}

inline std::string step_error(Interrupted interrupted, const beast::error_code& ec) {
    if (interrupted == Interrupted::timed_out) return "timed out";
    if (interrupted == Interrupted::stopped) return "stopped";
    return ec.message();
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

template <class Ws>
std::optional<HandshakeFailure> websocket_handshake(LiveSocketState& state, Ws& ws, const LiveTarget& target,
                                                    const std::optional<std::string>& token,
                                                    Clock::time_point deadline, const std::stop_token& stop) {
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
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    ws.read_message_max(kLiveMessageLimit);
    return LiveSocket(std::move(state));
}

// ---- The open socket ----

template <class Ws>
LiveRead read(LiveSocketState& state, Ws& ws, const std::stop_token& stop) {
    if (!state.reading && !state.read_result) {
        state.reading = true;
        ws.async_read(state.buffer, [&state](beast::error_code ec, std::size_t) {
            state.reading = false;
            state.read_result = ec;
        });
    }
    // A stop request wakes the wait: the posted handler ends the run, whatever the moment.
    const std::stop_callback wake(stop, [&state] { net::post(state.io, [] {}); });
    // A read still pending at the end of the tick stays pending for the next call.
    const auto finished = [&state, &stop] { return state.read_result.has_value() || stop.stop_requested(); };
    if (!run_until(state.io, finished, Clock::now() + kReadTick) || !state.read_result) {
        return live::Nothing{};
    }
    const beast::error_code ec = *state.read_result;
    state.read_result.reset();
    if (!ec) {
        std::string message = beast::buffers_to_string(state.buffer.data());
        state.buffer.consume(state.buffer.size());
        if (!ws.got_text()) return live::Nothing{};
        return decode_live_text(message);
    }
    if (ec == websocket::error::closed) {
        const auto& close = ws.reason();
        const std::string reason(close.reason.data(), close.reason.size());
        return live::Lost{reason.empty() ? std::string("connection closed by the server") : lossy_utf8(reason)};
    }
    return live::Lost{"connection lost: " + ec.message()};
}

template <class Ws>
void send_refresh(LiveSocketState& state, Ws& ws) {
    if (state.writing) return;  // a refresh is still on its way
    state.writing = true;
    ws.text(true);
    ws.async_write(net::buffer(kRefreshMessage.data(), kRefreshMessage.size()),
                   [&state](beast::error_code, std::size_t) { state.writing = false; });
    run_until(state.io, [&state] { return !state.writing; }, Clock::now() + kWriteLimit);
}

template <class Ws>
void close(LiveSocketState& state, Ws& ws) {
    bool done = !ws.is_open();
    if (!done) ws.async_close(websocket::close_code::normal, [&done](beast::error_code) { done = true; });
    run_until(state.io, done, Clock::now() + kCloseLimit);
}

}  // namespace live_stream
}  // namespace brenmoor
