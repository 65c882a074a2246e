// The live socket's two kinds of stream, plain (ws://) and TLS (wss://): each kind's connection
// and operations live in a unit of their own (live_stream_plain.cpp, live_stream_tls.cpp), since
// instantiating Beast's WebSocket operations is by far the costliest part of the client's build.
// live_socket.cpp picks the kind; nothing here names a Beast type.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "live/live_socket.hpp"

namespace brenmoor {

using LiveClock = std::chrono::steady_clock;

ConnectOutcome connect_plain(const LiveTarget& target, const std::optional<std::string>& token,
                             LiveClock::time_point deadline, const std::stop_token& stop);
ConnectOutcome connect_tls(const LiveTarget& target, const std::optional<std::string>& token,
                           const LiveOptions& options, LiveClock::time_point deadline, const std::stop_token& stop);

LiveRead read_plain(LiveSocketState& state, const std::stop_token& stop);
LiveRead read_tls(LiveSocketState& state, const std::stop_token& stop);
void send_refresh_plain(LiveSocketState& state);
void send_refresh_tls(LiveSocketState& state);
void close_plain(LiveSocketState& state);
void close_tls(LiveSocketState& state);

}  // namespace brenmoor
