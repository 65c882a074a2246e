/*
 * Talks to a server on the loopback address at three levels: a single HTTP exchange per
 * connection, a WebSocket kept open in a heap-allocated WsConnection, and bare POSIX sockets. The
 * HTTP and WebSocket paths share connect() and the TLS context, and an empty CA file in the
 * Endpoint selects the plain stream; templates let one body of code serve both stream types. Beast
 * calls that may block on a silent server run beside a Watchdog, while the raw functions get their
 * limit from poll() and a deadline. ws_connect has to succeed before ws_read or ws_send, because
 * both dereference the connection it creates.
 */
#include "test_client.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <utility>  // before Boost: its awaitable.hpp uses std::exchange without including it
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brenmoor::testclient {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// Counts for the whole life of a Watchdog, so in exchange() sending the request and reading the
// entire answer share these 30 seconds. raw_status_line grants it anew to each read.
constexpr auto kReadLimit = std::chrono::seconds(30);

// Shuts the socket down if the guarded call has not returned in time, which makes a blocked
// read fail instead of hanging.
struct Watchdog {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    // Started in the constructor body, when the mutex, the condition variable and the flag it uses
    // already exist.
    std::thread thread;

    explicit Watchdog(int fd) {
        thread = std::thread([this, fd] {
            std::unique_lock lock(mutex);
            // The predicate covers a guarded call that ends before this thread starts waiting:
            // `done` is then already true and the wait returns at once. shutdown() leaves the
            // descriptor open, so its number still belongs to the socket object and cannot be
            // reused by another one meanwhile.
            if (!cv.wait_for(lock, kReadLimit, [this] { return done; })) ::shutdown(fd, SHUT_RDWR);
        });
    }
    ~Watchdog() {
        {
            // Setting the flag under the mutex keeps the wake-up from falling between the thread's
            // check of `done` and its wait, which would stall the destructor for the rest of the
            // 30 seconds.
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
        // Once joined, the thread can no longer touch `fd`, so the socket may be closed after the
        // guard's scope.
        thread.join();
    }
};

HttpResponse to_response(const http::response<http::string_body>& res) {
    HttpResponse out;
    out.status = res.result_int();
    for (const auto& field : res) {
        std::string name(field.name_string());
        // std::tolower is undefined for negative values other than EOF, hence the detour through
        // unsigned char.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A repeated header overwrites the earlier one: of two Set-Cookie lines the map keeps the
        // last.
        out.headers[name] = std::string(field.value());
    }
    out.body = res.body();
    return out;
}

// `fd` is the socket beneath `stream`, passed separately because the watchdog works on the
// descriptor whether or not TLS lies on top.
template <class Stream>
Result<HttpResponse> exchange(Stream& stream, int fd, http::request<http::string_body>& req) {
    beast::error_code ec;
    Watchdog watchdog(fd);
    http::write(stream, req, ec);
    if (ec) return make_error("sending the request: " + ec.message());
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Beast caps response bodies by default and would fail a large download. The parser is used in
    // place of a plain message because the cap is set on it.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read(stream, buffer, parser, ec);
    if (ec) return make_error("reading the response: " + ec.message());
    return to_response(parser.get());
}

Result<tcp::socket> connect(net::io_context& ioc, std::uint16_t port) {
    tcp::socket socket(ioc);
    beast::error_code ec;
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return make_error("connecting: " + ec.message());
    return socket;
}

// No system certificates are loaded, so a chain has to lead to `ca_file`. An unreadable file
// throws here, and the callers' catch blocks turn that into an error.
ssl::context client_context(const std::string& ca_file) {
    ssl::context ctx(ssl::context::tls_client);
    ctx.load_verify_file(ca_file);
    ctx.set_verify_mode(ssl::verify_peer);
    return ctx;
}

http::request<http::string_body> make_request(const std::string& method, const std::string& target,
                                              const HeaderList& headers, const std::string& body) {
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, "127.0.0.1");
    // insert() adds where set() would replace, so a test can send the same header twice. A Host
    // entry in the list likewise joins the one set above.
    for (const auto& [name, value] : headers) req.insert(name, value);
    req.body() = body;
    // Asks the server to close after answering; request() opens a new connection for each call.
    req.keep_alive(false);
    // Runs after the body is set, since it derives Content-Length from it. An empty POST still
    // goes through here and announces a length of 0.
    if (!body.empty() || method == "POST") req.prepare_payload();
    return req;
}

}  // namespace

// Members are destroyed in reverse order, so the streams go before the TLS context and the
// io_context they refer to. After a successful ws_connect exactly one of `plain` and `tls` is set,
// and ws_read and ws_send choose by testing `plain`.
struct WsConnection {
    net::io_context ioc;
    std::optional<ssl::context> ctx;
    std::optional<websocket::stream<tcp::socket>> plain;
    std::optional<websocket::stream<ssl::stream<tcp::socket>>> tls;
    beast::flat_buffer buffer;
    int fd = -1;
};

// Defaulted here and not in the header, because deleting the unique_ptr's target needs the
// complete WsConnection.
WsHandle::WsHandle() = default;
WsHandle::WsHandle(WsHandle&&) noexcept = default;
WsHandle& WsHandle::operator=(WsHandle&&) noexcept = default;
WsHandle::~WsHandle() = default;

HeaderList client_headers(const std::string& token, const std::string& version) {
    HeaderList headers{{"X-Client-Version", version}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    return headers;
}

Result<HttpResponse> request(const Endpoint& endpoint, const std::string& method,
                             const std::string& target, const HeaderList& headers,
                             const std::string& body) {
    try {
        net::io_context ioc;
        auto socket = connect(ioc, endpoint.port);
        if (!socket) return socket.error();
        auto req = make_request(method, target, headers, body);
        // Taken before the socket is moved into the TLS stream; the descriptor keeps its number
        // across the move.
        const int fd = socket->native_handle();
        if (endpoint.ca_file.empty()) return exchange(*socket, fd, req);
        ssl::context ctx = client_context(endpoint.ca_file);
        ssl::stream<tcp::socket> stream(std::move(*socket), ctx);
        // Server name indication carries host names and not IP literals, so it says "localhost",
        // while the certificate is checked against the address actually dialled, 127.0.0.1.
        SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
        stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
        beast::error_code ec;
        stream.handshake(ssl::stream_base::client, ec);
        if (ec) return make_error("TLS handshake: " + ec.message());
        return exchange(stream, fd, req);
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

namespace {

// Takes the handle by value: it is moved into the result on success, and on a refusal or an error
// its destruction closes the connection. `ws` is a stream inside `*handle.conn`.
template <class Ws>
Result<std::variant<WsHandle, HttpResponse>> handshake(WsHandle handle, Ws& ws, const std::string& target,
                                                       const HeaderList& headers) {
    const int fd = handle.conn->fd;
    // Beast calls the decorator while it builds the upgrade request, which is the place to add
    // custom headers. The list is captured by copy, so the stored decorator does not depend on the
    // caller's argument.
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) req.insert(name, value);
    }));
    websocket::response_type res;
    beast::error_code ec;
    {
        // The asynchronous handshake also hands out the response of a refused upgrade.
        Watchdog watchdog(fd);
        ws.async_handshake(res, "127.0.0.1", target, [&ec](beast::error_code e) { ec = e; });
        // Blocks until the handler has stored its result in `ec`, which makes the asynchronous
        // call behave like a synchronous one. Running out of work leaves the context stopped, and
        // restart() clears that state.
        handle.conn->ioc.run();
        handle.conn->ioc.restart();
    }
    // A refusal counts as a result and not as an error: a 401 answer reaches the test as an
    // HttpResponse with status 401, its headers and its body.
    if (ec == websocket::error::upgrade_declined) {
        HttpResponse refused;
        refused.status = res.result_int();
        for (const auto& field : res) {
            std::string name(field.name_string());
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            refused.headers[name] = std::string(field.value());
        }
        refused.body = res.body();
        return std::variant<WsHandle, HttpResponse>(std::move(refused));
    }
    if (ec) return make_error("WebSocket handshake: " + ec.message());
    return std::variant<WsHandle, HttpResponse>(std::move(handle));
}

}  // namespace

Result<std::variant<WsHandle, HttpResponse>> ws_connect(const Endpoint& endpoint,
                                                        const std::string& target,
                                                        const HeaderList& headers) {
    try {
        WsHandle handle;
        // The connection is allocated before the socket exists because the socket keeps a
        // reference to the io_context inside it, which must not move.
        handle.conn = std::make_unique<WsConnection>();
        WsConnection& c = *handle.conn;
        auto socket = connect(c.ioc, endpoint.port);
        if (!socket) return socket.error();
        c.fd = socket->native_handle();
        if (endpoint.ca_file.empty()) {
            c.plain.emplace(std::move(*socket));
            auto& ws = *c.plain;  // `c` lives on the heap: still valid once `handle` has moved
            return handshake(std::move(handle), ws, target, headers);
        }
        // The context comes first, as the TLS stream is built on it; then the TLS handshake has to
        // finish before the WebSocket upgrade can travel over it.
        c.ctx.emplace(client_context(endpoint.ca_file));
        c.tls.emplace(std::move(*socket), *c.ctx);
        auto& stream = c.tls->next_layer();
        stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
        beast::error_code ec;
        stream.handshake(ssl::stream_base::client, ec);
        if (ec) return make_error("TLS handshake: " + ec.message());
        auto& ws = *c.tls;
        return handshake(std::move(handle), ws, target, headers);
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

Result<WsMessage> ws_read(WsHandle& ws) {
    WsConnection& c = *ws.conn;
    // A generic lambda, because the plain and TLS streams are unrelated types.
    auto read = [&](auto& stream) -> Result<WsMessage> {
        beast::error_code ec;
        {
            Watchdog watchdog(c.fd);
            stream.read(c.buffer, ec);
        }
        if (ec == websocket::error::closed) return WsMessage{true, std::string(stream.reason().reason.c_str())};
        // Any other failure is also reported as closed, including the watchdog's shutdown after 30
        // seconds. The "connection ended: " prefix tells it apart from a close frame's reason.
        if (ec) return WsMessage{true, "connection ended: " + ec.message()};
        std::string text = beast::buffers_to_string(c.buffer.data());
        // Beast appends to the buffer, so without this a "two" read after a "one" would come out
        // as "onetwo".
        c.buffer.consume(c.buffer.size());
        return WsMessage{false, std::move(text)};
    };
    return c.plain ? read(*c.plain) : read(*c.tls);
}

Status ws_send(WsHandle& ws, const std::string& text) {
    WsConnection& c = *ws.conn;
    beast::error_code ec;
    if (c.plain) {
        c.plain->text(true);
        c.plain->write(net::buffer(text), ec);
    } else {
        c.tls->text(true);
        c.tls->write(net::buffer(text), ec);
    }
    if (ec) return make_error("sending: " + ec.message());
    return Ok{};
}

// Leaves -1 behind, so the descriptor is closed once, by its new owner.
RawSocket::RawSocket(RawSocket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}

RawSocket& RawSocket::operator=(RawSocket&& other) noexcept {
    // On self-assignment the code below would close the descriptor and then store its stale number
    // again.
    if (this != &other) {
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

RawSocket::~RawSocket() {
    if (fd >= 0) ::close(fd);
}

Result<RawSocket> raw_connect(std::uint16_t port, int receive_buffer) {
    // Owned from the start, so the error returns below close it too.
    RawSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd < 0) return make_error(std::string("socket: ") + std::strerror(errno));
    if (receive_buffer > 0) {
        ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return make_error(std::string("connect: ") + std::strerror(errno));
    }
    return socket;
}

Status raw_send(RawSocket& socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns writing to a closed connection into an EPIPE error; the default
        // SIGPIPE would end the whole test program. send() may take just part of the data, and the
        // loop continues with the rest.
        const ssize_t n = ::send(socket.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error(std::string("send: ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok{};
}

// `max` must be above 0: a zero-length read also yields an empty string, which callers take for a
// closed connection.
Result<std::string> raw_read(RawSocket& socket, std::size_t max, std::chrono::milliseconds limit) {
    // Fixed once, so interrupted calls and retries do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return make_error("nothing arrived in time");
        pollfd p{socket.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return make_error(std::string("poll: ") + std::strerror(errno));
        // Goes back to the deadline check, which produces the timeout error. A remainder below 1
        // ms truncates to 0 there and ends the wait.
        if (ready == 0) continue;
        std::string data(max, '\0');
        const ssize_t n = ::recv(socket.fd, data.data(), max, 0);
        if (n < 0 && errno == EINTR) continue;
        // A peer that closes with unread input pending may reset the connection, so a reset counts
        // as a close.
        if (n < 0 && errno == ECONNRESET) return std::string();
        if (n < 0) return make_error(std::string("recv: ") + std::strerror(errno));
        data.resize(static_cast<std::size_t>(n));
        return data;
    }
}

Result<std::string> raw_read_all(RawSocket& socket, std::chrono::milliseconds limit) {
    // One deadline for all pieces: a server that trickles bytes does not get a fresh `limit` with
    // each of them.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string all;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto piece = raw_read(socket, 64 * 1024, std::max(left, std::chrono::milliseconds(1)));
        if (!piece) return make_error("the connection is still open after " +
                                      std::to_string(limit.count()) + " ms");
        if (piece->empty()) return all;
        all += *piece;
    }
}

Result<std::string> raw_status_line(std::uint16_t port, std::string_view bytes) {
    auto socket = raw_connect(port);
    if (!socket) return socket.error();
    // Checked after reading, and reported just when no answer came at all.
    Status sent = raw_send(*socket, bytes);
    // The server may answer and close before taking everything: what it said still counts.
    std::string answer;
    // Searches everything received so far, so a line end split between two reads is still found.
    while (answer.find("\r\n") == std::string::npos) {
        auto piece = raw_read(*socket, 4096, kReadLimit);
        if (!piece) return piece.error();
        if (piece->empty()) break;
        answer += *piece;
    }
    if (!sent && answer.empty()) return sent.error();
    // If the connection closed before a line end, find() gives npos and substr() returns the whole
    // fragment, or "" when nothing came.
    return answer.substr(0, answer.find("\r\n"));
}

}  // namespace brenmoor::testclient
