// The live socket over plain TCP (ws://).
#include "live/live_stream.hpp"

namespace brenmoor {

ConnectOutcome connect_plain(const LiveTarget& target, const std::optional<std::string>& token,
                             LiveClock::time_point deadline, const std::stop_token& stop) {
    // The state lives on the heap because the read and write handlers keep a reference to it;
    // moving the LiveSocket later leaves its address unchanged.
    auto state = std::make_unique<LiveSocketState>();
    state->plain = std::make_unique<PlainWs>(state->io);
    if (auto tcp_ok = live_stream::connect_tcp(*state, *state->plain, target, deadline, stop); !tcp_ok) {
        return live::Failed{tcp_ok.error()};
    }
    // Taken before the call, since std::move(state) may empty the pointer before another argument
    // reads it. The stream itself does not move.
    auto& ws = *state->plain;
    return live_stream::finish_connect(std::move(state), ws, target, token, deadline, stop);
}

LiveRead read_plain(LiveSocketState& state, const std::stop_token& stop) {
    return live_stream::read(state, *state.plain, stop);
}
void send_refresh_plain(LiveSocketState& state) { live_stream::send_refresh(state, *state.plain); }
void close_plain(LiveSocketState& state) { live_stream::close(state, *state.plain); }

}  // namespace brenmoor
