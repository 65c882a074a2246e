/*
 * Takes one login from its start request to its outcome. The request yields an address for the
 * browser and a poll key, the key opens a live socket, and the socket is read until a result, a
 * lost connection or the time limit. Each report passes one check that the attempt is still the
 * newest, so an attempt that was replaced falls silent by itself. A new token is stored before
 * success is reported and a reconnect is asked for.
 */
#include "worker/login.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "lib/records.hpp"
#include "lib/strings.hpp"
#include "net/api_paths.hpp"
#include "settings/settings.hpp"

namespace brenmoor {

namespace {

using Clock = std::chrono::steady_clock;

// Holds references only, so it must not outlive the call that made it.
struct Attempt {
    const LoginContext& login;
    std::uint64_t number;
    const std::stop_token& stop;

    // Attempt 3 stops being current as soon as the counter reads 4, with no need to signal its
    // thread.
    bool current() const { return !stop.stop_requested() && login.login_generation->load() == number; }
    void report(BackendEvent event) const {
        if (current()) send_event(login.events, std::move(event));
    }
};

// The start request; none after a failure, which has been reported.
std::optional<LoginStartResponse> request_start(const Attempt& attempt) {
    const HttpContext& http = attempt.login.http;
    auto reply = send_and_read(http, build_request(http, HttpMethod::Post, api::kLoginStart));
    if (!reply) {
        const Error& error = reply.error();
        // Tested before other HTTP errors because 426 asks for an update and has its own event. If
        // the body can't be decoded, the version is given as "unknown".
        if (error.http && error.http->code == 426) {
            auto update = decode_text<UpdateRequired>(error.http->body);
            attempt.report(event::UpdateRequired{update ? update->server_version : std::string("unknown")});
        } else if (error.http) {
            attempt.report(event::LoginFailed{"Server rejected the request: " + error.text()});
        } else {
            attempt.report(event::LoginFailed{"Cannot reach server: " + error.text()});
        }
        return std::nullopt;
    }
    auto started = decode_json<LoginStartResponse>(reply->url, reply->body);
    if (!started) {
        attempt.report(event::LoginFailed{"Cannot reach server: " + started.error().text()});
        return std::nullopt;
    }
    return std::move(*started);
}

// Opens the login socket; none after a failure, which has been reported.
std::optional<LiveSocket> open_login_socket(const Attempt& attempt, const std::string& poll_key) {
    const std::string server_url = effective_server_url(read_settings(attempt.login.http.settings));
    ConnectOutcome outcome =
        connect_live(server_url, "?login=" + percent_encode(poll_key, false), std::nullopt, attempt.login.options.live, attempt.stop);
    if (auto* socket = std::get_if<LiveSocket>(&outcome)) return std::move(*socket);
    if (const auto* refused = std::get_if<live::Refused>(&outcome)) {
        attempt.report(event::LoginFailed{"Cannot wait for the login: " + refused->reason});
    } else if (const auto* outdated = std::get_if<live::Outdated>(&outcome)) {
        attempt.report(event::UpdateRequired{outdated->server_version});
    } else if (const auto* failed = std::get_if<live::Failed>(&outcome)) {
        attempt.report(event::LoginFailed{"Cannot reach server: " + failed->error.text()});
    }
    // An outcome of none of the three kinds above ends the attempt without a report.
    return std::nullopt;
}

// A failure text, or the server's result.
using WaitOutcome = std::variant<std::string, LoginResult>;

// Waits for the result; none when the attempt stopped being current.
std::optional<WaitOutcome> wait_for_result(const Attempt& attempt, LiveSocket& socket) {
    const Clock::time_point opened = Clock::now();
    for (;;) {
        // Checked between reads only, so the wait can overrun the limit by the length of one read.
        if (Clock::now() - opened >= attempt.login.options.wait_limit) {
            return WaitOutcome{std::string("The login timed out; start again.")};
        }
        LiveRead read = read_live(socket, attempt.stop);
        if (const auto* lost = std::get_if<live::Lost>(&read)) {
            return WaitOutcome{"Lost the connection while waiting for the login (" + lost->reason + ")."};
        }
        // Other server events are passed over and the loop reads on.
        if (auto* event = std::get_if<ServerEvent>(&read)) {
            if (auto* login = std::get_if<LoginEvent>(event)) return WaitOutcome{std::move(login->result)};
        }
        if (!attempt.current()) return std::nullopt;
    }
}

void report_result(const Attempt& attempt, const LoginResult& result) {
    if (result.status != LoginStatus::Ok) {
        attempt.report(event::LoginFailed{result.message.value_or("Login failed.")});
        return;
    }
    // Saving comes first: if it fails, the attempt ends as a failed login and no reconnect is
    // requested.
    const Status saved = store_session_token(attempt.login.http.settings, result.session_token.value_or(""));
    if (!saved) {
        attempt.report(event::LoginFailed{"Logged in, but saving client.ini failed: " + saved.error().text()});
        return;
    }
    attempt.report(event::LoggedIn{});
    // Set last, so a reconnect that follows the flag finds the new token in the settings.
    attempt.login.reconnect_now->store(true);
}

}  // namespace

void run_login_attempt(const LoginContext& login, std::uint64_t number, std::stop_token stop) {
    const Attempt attempt{login, number, stop};
    auto started = request_start(attempt);
    // The request may have taken a while, so the attempt is checked again before going on to open
    // a socket.
    if (!started || !attempt.current()) return;
    attempt.report(event::LoginStarted{started->authorize_url});

    auto socket = open_login_socket(attempt, started->poll_key);
    if (!socket) return;
    auto outcome = wait_for_result(attempt, *socket);
    // Closed before the outcome is looked at, so that all the ways out below leave no open socket.
    close_live(*socket);
    if (!outcome || !attempt.current()) return;
    if (const auto* failure = std::get_if<std::string>(&*outcome)) {
        attempt.report(event::LoginFailed{*failure});
    } else {
        report_result(attempt, std::get<LoginResult>(*outcome));
    }
}

std::jthread start_login(const BackendHandles& handles, const LoginOptions& options) {
    // fetch_add returns the old value: with the counter at 4 this attempt gets number 5, the
    // counter now reads 5, and attempt 4 is silenced at once.
    const std::uint64_t number = handles.login_generation->fetch_add(1) + 1;
    LoginContext login{handles.http, handles.event_sender, handles.reconnect_now, handles.login_generation, options};
    // The thread owns its context, as it runs on after this function returns. std::jthread passes
    // in its own stop token, which is triggered when the thread object is destroyed.
    return std::jthread([login = std::move(login), number](std::stop_token stop) {
        run_login_attempt(login, number, stop);
    });
}

}  // namespace brenmoor
