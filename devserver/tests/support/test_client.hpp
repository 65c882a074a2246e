// A small blocking HTTP and WebSocket client for the server's integration tests, plain or TLS
// (the TLS side trusts only the test CA). Every read gives up after 30 seconds so that a
// missing answer fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/error.hpp"

namespace brenmoor::testclient {

struct Endpoint {
    std::uint16_t port = 0;
    std::string ca_file;  // set: TLS, verifying the server against this CA
};

struct HttpResponse {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

Result<HttpResponse> request(const Endpoint& endpoint, const std::string& method,
                             const std::string& target, const HeaderList& headers = {},
                             const std::string& body = {});

// The usual client headers: the version, and the bearer token when one is given.
HeaderList client_headers(const std::string& token, const std::string& version = "20990101-000000-test");

struct WsConnection;
struct WsHandle {
    std::unique_ptr<WsConnection> conn;
    WsHandle();
    WsHandle(WsHandle&&) noexcept;
    WsHandle& operator=(WsHandle&&) noexcept;
    ~WsHandle();
};

// Opens the socket, or gives the HTTP answer that refused the handshake.
Result<std::variant<WsHandle, HttpResponse>> ws_connect(const Endpoint& endpoint,
                                                        const std::string& target,
                                                        const HeaderList& headers);

struct WsMessage {
    bool closed = false;   // a close frame arrived (or the connection ended)
    std::string text;      // the text frame, or the close reason
};
Result<WsMessage> ws_read(WsHandle& ws);
Status ws_send(WsHandle& ws, const std::string& text);

// A plain TCP connection that sends bytes exactly as given: malformed requests, slow and idle
// clients. Closed on destruction.
struct RawSocket {
    int fd = -1;
    RawSocket() = default;
    explicit RawSocket(int f) : fd(f) {}
    RawSocket(RawSocket&& other) noexcept;
    RawSocket& operator=(RawSocket&& other) noexcept;
    ~RawSocket();
};

// `receive_buffer` > 0 shrinks the socket's receive buffer (set before connecting), so that
// a client that reads slowly holds the server back at once.
Result<RawSocket> raw_connect(std::uint16_t port, int receive_buffer = 0);
Status raw_send(RawSocket& socket, std::string_view bytes);
// Up to `max` bytes, waiting at most `limit` for the first of them; empty once the server has
// closed the connection. An error when nothing came in time.
Result<std::string> raw_read(RawSocket& socket, std::size_t max, std::chrono::milliseconds limit);
// Everything until the server closes the connection; an error when it is still open after
// `limit`.
Result<std::string> raw_read_all(RawSocket& socket, std::chrono::milliseconds limit);
// Sends `bytes` on a new connection and returns the first line of the answer ("HTTP/1.1 400
// Bad Request"), or "" when the server closed the connection without one.
Result<std::string> raw_status_line(std::uint16_t port, std::string_view bytes);

}  // namespace brenmoor::testclient
