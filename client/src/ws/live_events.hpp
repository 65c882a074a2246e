// The live event thread: keeps one live socket open while a session token is stored, forwards
// the server's events to the interface, reconnects after failures with fixed pauses, drops the
// token when the server refuses it and notices within a second when the token changes.
//
//   std::jthread live([context](std::stop_token stop) { run_live_events(context, stop); });
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "backend/handles.hpp"
#include "settings/settings.hpp"
#include "ws/live_socket.hpp"

namespace brenmoor {

struct LiveContext {
    EventSender events;
    SettingsHandle settings;
    ReconnectFlag reconnect_now;
    RefreshFlag refresh_requested;
    LiveOptions options;
};

// Runs until a stop is requested (the thread otherwise lives as long as the process). A stop
// is noticed within about a second, also while connecting.
void run_live_events(const LiveContext& live, std::stop_token stop);

// Waits up to `limit` in steps of 200 ms; ends early when `reconnect_now` is set or a stop is
// requested.
void wait_for_reconnect(std::chrono::milliseconds limit, const ReconnectFlag& reconnect_now,
                        const std::stop_token& stop);

// Clears the stored token and saves client.ini, but only while the token still equals `refused`
// (a token stored by a login in the meantime is kept). A save failure is ignored.
void clear_token_if_unchanged(const SettingsHandle& settings, const std::string& refused);

// "Please log in again ({reason})."
std::string log_in_again_text(const std::string& reason);

}  // namespace brenmoor
