// The live event thread: keeps one live socket open while a session token is stored, passes
// the server's events on through its LiveReport, reconnects after failures with fixed pauses, drops the
// token when the server refuses it and notices within a second when the token changes.
//
//   std::jthread live([context](std::stop_token stop) { run_live_events(context, stop); });
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "lib/records.hpp"
#include "live/live_socket.hpp"
#include "settings/settings.hpp"

namespace brenmoor {

// Cut the live connection's reconnect wait short.
using ReconnectFlag = std::shared_ptr<std::atomic<bool>>;
// Ask the live connection to send the role refresh; swapped back to false when taken.
using RefreshFlag = std::shared_ptr<std::atomic<bool>>;

// What the live connection reports, each from its own thread.
struct LiveReport {
    std::function<void(std::string text)> connection;          // the connection's state line
    std::function<void(ServerEvent event)> server_event;       // every event but logged_out
    std::function<void(std::string text)> logged_out;          // "Please log in again (...)."
    std::function<void(std::string server_version)> update_required;
};

struct LiveContext {
    LiveReport report;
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

// "Please log in again ({reason})."
std::string log_in_again_text(const std::string& reason);

// ---- What both front ends make of the server's answers ----

// A connection attempt that gave no socket. A refused session is forgotten first: its token is
// cleared while it is still the stored one (a login in the meantime keeps its own).
struct ConnectFailure {
    enum class Kind { Refused, Outdated, Unreachable };
    Kind kind = Kind::Unreachable;
    // Refused: "Please log in again ({reason})."; Outdated: the server's version; Unreachable:
    // "Cannot reach server: {error}".
    std::string text;
    unsigned status = 0;  // Refused: the status of the refusal (401: the session is unknown)
};
std::optional<ConnectFailure> take_connect_failure(const ConnectOutcome& outcome, const SettingsHandle& settings,
                                                   const std::string& token);

// A logged_out event ends the session the same way: the token is cleared while it is still the
// stored one, and the text to show is "Please log in again ({reason}).". None for other events.
std::optional<std::string> take_logged_out(const ServerEvent& event, const SettingsHandle& settings,
                                           const std::string& token);

}  // namespace brenmoor
