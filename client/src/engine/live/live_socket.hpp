// One live event socket: "/api/ws" on the server, over WebSocket (ws:// or wss://), carrying
// ServerEvent records. Used by the live event thread and by each login attempt.
//
// The socket is driven with asynchronous operations on a private io_context that only the
// calling thread runs. A read that has not finished when its short tick is over is left
// pending and picked up by the next read_live, so a pause in the middle of a frame never cuts
// the frame in half.
//
//   auto outcome = connect_live(url, "", token, {});
//   if (auto* socket = std::get_if<LiveSocket>(&outcome)) {
//       for (;;) { LiveRead r = read_live(*socket, stop); ... }   // returns within 250 ms
//   }
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "lib/error.hpp"
#include "lib/records.hpp"

namespace brenmoor {

struct LiveOptions {
    // A PEM file of certificate authorities trusted in addition to the system's roots. Only
    // tests set it.
    std::filesystem::path extra_ca_file;
    // Name resolution, TCP, TLS and the WebSocket handshake together.
    std::chrono::milliseconds connect_timeout{10'000};
};

struct LiveSocketState;

// An open socket; move-only. Destroying it drops the connection without a close frame.
struct LiveSocket {
    std::unique_ptr<LiveSocketState> state;
    bool tls = false;  // wss://: the state holds a TLS stream

    LiveSocket();
    explicit LiveSocket(std::unique_ptr<LiveSocketState> s);
    LiveSocket(LiveSocket&&) noexcept;
    LiveSocket& operator=(LiveSocket&&) noexcept;
    ~LiveSocket();
};

namespace live {

// The server refused the handshake with 401 (no such session) or 403 (banned, no role); `reason`
// is its body as text.
struct Refused {
    std::string reason;
    unsigned status = 401;
};
// The server refused the handshake with 426: its server_version, or "unknown".
struct Outdated {
    std::string server_version;
};
// Anything else: a bad URL or token, name resolution, TCP, TLS, another status.
struct Failed {
    Error error;
};

// A read that brought no event: its tick ended, a non-text frame, an unreadable message.
struct Nothing {};
struct Lost {
    std::string reason;
};

}  // namespace live

using ConnectOutcome = std::variant<LiveSocket, live::Refused, live::Outdated, live::Failed>;
using HandshakeFailure = std::variant<live::Refused, live::Outdated, live::Failed>;
using LiveRead = std::variant<live::Nothing, ServerEvent, live::Lost>;

// Where a live socket connects: the parts of the socket URL.
struct LiveTarget {
    bool tls = false;
    std::string host;         // without brackets around an IPv6 address
    std::string port;         // "80"/"443" when the URL names none
    std::string host_header;  // as the URL writes it, with the port when one is written
    std::string target;       // path, "/api/ws" and the query
    std::string url;          // "ws://…" or "wss://…", for messages
};

// "https://x" → "wss://x/api/ws{query}", "http://x" → "ws://x/api/ws{query}" (scheme matched
// in any letter case, the rest kept as written). Anything else: "server URL must start with
// http:// or https://".
Result<std::string> live_socket_url(std::string_view server_url, std::string_view query);
Result<LiveTarget> live_target(std::string_view server_url, std::string_view query);

// What a handshake answered with a status instead of an upgrade means.
HandshakeFailure handshake_failure(unsigned status, std::string_view body);

// The largest message read: an admin_playtests event with the file lists of large playtests.
inline constexpr std::uint64_t kLiveMessageLimit = std::uint64_t{256} << 20;
// How much of an unreadable message its diagnostic shows.
inline constexpr std::size_t kShownMessageBytes = 120;

// The diagnostic line of an unreadable message: "[ws] ignoring unreadable message: {error}:
// {text}", the text cut to its first 120 bytes with control bytes escaped, and left out of a
// message whose type is "login" (it carries the session token).
std::string unreadable_message_line(std::string_view text, const Error& error);

// A text frame as an event; nothing for an unreadable one, reported on standard error with
// unreadable_message_line.
LiveRead decode_live_text(std::string_view text);

// Opens the socket with "X-Client-Version" and, when a token is given, "Authorization:
// Bearer {token}". A token that cannot travel in a header fails before anything is sent. A
// stop request ends the attempt early with a Failed outcome.
ConnectOutcome connect_live(std::string_view server_url, std::string_view query,
                            const std::optional<std::string>& token, const LiveOptions& options,
                            std::stop_token stop = {});

// One message, or nothing after a quarter of a second, or at once when `stop` is requested
// (the request wakes the wait: no one waits for a tick to end).
LiveRead read_live(LiveSocket& socket, const std::stop_token& stop = {});

// Sends {"type":"refresh"}; errors are ignored.
void send_refresh(LiveSocket& socket);

// Sends a close frame and waits briefly for the server's; the socket is unusable afterwards.
void close_live(LiveSocket& socket);

}  // namespace brenmoor
