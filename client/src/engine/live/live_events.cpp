/*
 * Runs the live connection as rounds: copy the session, connect, then forward events until the
 * socket is given up, or report the failure and pause. Each round holds on to the token it copied
 * at the start, and clearing compares against that copy, so a login stored meanwhile survives.
 * Waits are cut into short steps so that a stop or a reconnect request is noticed soon.
 */
#include "live/live_events.hpp"

#include <mutex>
#include <thread>
#include <utility>
#include <variant>

namespace brenmoor {

namespace {

constexpr auto kIdleCheck = std::chrono::milliseconds(500);
constexpr auto kWaitStep = std::chrono::milliseconds(200);
constexpr auto kOutdatedPause = std::chrono::seconds(30);
constexpr auto kUnreachablePause = std::chrono::seconds(5);
constexpr auto kLostPause = std::chrono::seconds(3);

struct SessionCopy {
    std::string server_url;
    std::string token;
};

SessionCopy copy_session(const SettingsHandle& settings) {
    ClientSettings copy = read_settings(settings);
    // The address is worked out before the token is moved out of the copy, as braces evaluate left
    // to right. One copy serves both, so they come from the same state of the settings.
    return {effective_server_url(copy), std::move(copy.session_token)};
}

bool token_unchanged(const SettingsHandle& settings, const std::string& token) {
    return read_settings(settings).session_token == token;
}

void sleep_unless_stopped(std::chrono::milliseconds limit, const std::stop_token& stop) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
        // The last step is cut to what is left, so a limit of 500 ms sleeps about 200, 200 and
        // 100.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            kWaitStep, until - std::chrono::steady_clock::now()));
    }
}

void send_connection(const LiveContext& live, std::string text) { live.report.connection(std::move(text)); }

// Reads and forwards events until the connection is given up.
void stay_connected(const LiveContext& live, LiveSocket& socket, const std::string& token,
                    const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        // The exchange takes the request: several made before this pass send one refresh, and one
        // made while disconnected stays set until a socket is open.
        if (live.refresh_requested->exchange(false)) send_refresh(socket);
        if (!token_unchanged(live.settings, token)) {
            close_live(socket);
            return;
        }
        LiveRead read = read_live(socket, stop);
        if (auto* lost = std::get_if<live::Lost>(&read)) {
            send_connection(live, "Connection lost (" + lost->reason + "); reconnecting…");
            wait_for_reconnect(kLostPause, live.reconnect_now, stop);
            return;
        }
        auto* server_event = std::get_if<ServerEvent>(&read);
        if (server_event == nullptr) continue;
        // Comes before server_event, which is not to get a logged_out event. No pause follows:
        // with the token cleared, run_live_events goes idle, or connects at once with a newer one.
        if (auto text = take_logged_out(*server_event, live.settings, token)) {
            live.report.logged_out(std::move(*text));
            return;
        }
        live.report.server_event(std::move(*server_event));
    }
    close_live(socket);
}

}  // namespace

// The flag is read but not cleared, so one already set skips the wait entirely. The steps are not
// shortened at the end, so the wait can overrun the limit by up to about one step.
void wait_for_reconnect(std::chrono::milliseconds limit, const ReconnectFlag& reconnect_now,
                        const std::stop_token& stop) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!reconnect_now->load() && !stop.stop_requested() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(kWaitStep);
    }
}

std::string log_in_again_text(const std::string& reason) { return "Please log in again (" + reason + ")."; }

std::optional<ConnectFailure> take_connect_failure(const ConnectOutcome& outcome, const SettingsHandle& settings,
                                                   const std::string& token) {
    using Kind = ConnectFailure::Kind;
    if (const auto* refused = std::get_if<live::Refused>(&outcome)) {
        clear_token_if_unchanged(settings, token);
        return ConnectFailure{Kind::Refused, log_in_again_text(refused->reason), refused->status};
    }
    if (const auto* outdated = std::get_if<live::Outdated>(&outcome)) {
        return ConnectFailure{Kind::Outdated, outdated->server_version, 0};
    }
    if (const auto* failed = std::get_if<live::Failed>(&outcome)) {
        return ConnectFailure{Kind::Unreachable, "Cannot reach server: " + failed->error.text(), 0};
    }
    return std::nullopt;
}

std::optional<std::string> take_logged_out(const ServerEvent& event, const SettingsHandle& settings,
                                           const std::string& token) {
    const auto* logged_out = std::get_if<LoggedOutEvent>(&event);
    if (logged_out == nullptr) return std::nullopt;
    clear_token_if_unchanged(settings, token);
    return log_in_again_text(logged_out->reason);
}

void run_live_events(const LiveContext& live, std::stop_token stop) {
    while (!stop.stop_requested()) {
        const SessionCopy session = copy_session(live.settings);
        if (session.token.empty()) {
            sleep_unless_stopped(kIdleCheck, stop);
            continue;
        }
        // Cleared before the attempt, not after it: a request made while connecting or connected
        // stays set and cuts the next pause short.
        live.reconnect_now->store(false);
        send_connection(live, "Connecting…");
        ConnectOutcome outcome = connect_live(session.server_url, "", session.token, live.options, stop);
        // A stop during the attempt ends here, before its outcome is reported or can clear the
        // token.
        if (stop.stop_requested()) return;
        if (auto* socket = std::get_if<LiveSocket>(&outcome)) {
            send_connection(live, "Connected");
            stay_connected(live, *socket, session.token, stop);
            continue;
        }
        std::optional<ConnectFailure> failure = take_connect_failure(outcome, live.settings, session.token);
        if (!failure) continue;
        switch (failure->kind) {
            case ConnectFailure::Kind::Refused:
                // Needs no pause: the refused token is cleared, so the next round idles or tries a
                // newly stored one. The other two cases keep the token and would retry at once
                // without their waits.
                live.report.logged_out(std::move(failure->text));
                break;
            case ConnectFailure::Kind::Outdated:
                live.report.update_required(std::move(failure->text));
                wait_for_reconnect(kOutdatedPause, live.reconnect_now, stop);
                break;
            case ConnectFailure::Kind::Unreachable:
                send_connection(live, std::move(failure->text));
                wait_for_reconnect(kUnreachablePause, live.reconnect_now, stop);
                break;
        }
    }
}

}  // namespace brenmoor
