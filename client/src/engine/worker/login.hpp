// The Discord login: the server runs the authorisation in the user's browser, the client only
// starts a login, hands out the address to open and waits on a live socket for the outcome. Each
// attempt runs on a thread of its own; only the newest attempt (its number equals
// `login_generation`) may report, so starting another, cancelling or logging out silences it.
//
//   std::jthread attempt = start_login(handles);   // LoginStarted, then LoggedIn or LoginFailed
//   ++*handles.login_generation;                   // cancel: the attempt ends without a word
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <thread>

#include "live/live_socket.hpp"
#include "net/http.hpp"
#include "worker/handles.hpp"

namespace brenmoor {

struct LoginOptions {
    // How long to wait for the result once the socket is open.
    std::chrono::milliseconds wait_limit{std::chrono::seconds(600)};
    LiveOptions live;
};

// What an attempt's thread holds.
struct LoginContext {
    HttpContext http;  // also the shared settings
    EventSender events;
    ReconnectFlag reconnect_now;
    LoginGeneration login_generation;
    LoginOptions options;
};

// One attempt from the start request to its report. It ends early and silently as soon as it is
// no longer current (the counter moved on, or a stop was requested).
void run_login_attempt(const LoginContext& login, std::uint64_t attempt, std::stop_token stop = {});

// Takes the next attempt number and starts the attempt on a thread of its own; returns at once.
// The caller owns the thread: destroying it asks the attempt to stop and joins it, which takes
// at most about a second while it waits on the socket (longer only during the start request).
std::jthread start_login(const BackendHandles& handles, const LoginOptions& options = {});

}  // namespace brenmoor
