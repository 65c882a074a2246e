// Sockets: plain or TLS on one port. Every HTTP connection runs on a thread of its own with
// blocking I/O (so streaming a large file stalls nobody else); an accepted WebSocket moves to
// the shared I/O threads, where its frames are written from a queue.
//
// The listener owns the connection threads. Each thread keeps a deadline for what its socket
// is doing (waiting for a request, reading one, writing an answer); a watchdog on the I/O
// threads shuts down sockets past their deadline. Connections beyond the limit get 503 from
// the I/O threads without a thread of their own. Stopping shuts every socket down and joins
// every thread before the server's state goes.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>  // before Boost: its awaitable.hpp uses std::exchange without including it
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>

#include "http_text.hpp"
#include "server.hpp"

namespace brenmoor::devserver {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t CHUNK = 256 * 1024;
constexpr std::size_t HEADER_LIMIT = 8 * 1024;  // request line and header fields
constexpr std::size_t CLOSE_REASON_MAX = 123;  // what fits into a close frame
constexpr const char* SERVER_NAME = "brenmoor-devserver";
constexpr const char* TEXT_TYPE = "text/plain; charset=utf-8";
// How long a connection closed after an early answer may still deliver what the client had
// already sent (thrown away): closing on unread bytes resets the connection, and a reset can
// destroy the answer before the client reads it.
constexpr milliseconds LINGER{2000};

// At most `limit` bytes of `text`, never ending inside a UTF-8 sequence: a close reason must
// stay valid UTF-8 or the peer fails the connection instead of reading it.
std::string utf8_prefix(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// One HTTP connection thread.
struct Connection {
    int fd = -1;          // guarded by Listener::mutex; -1 once the thread has let the socket go
    std::thread thread;   // guarded by Listener::mutex
    std::atomic<Clock::rep> deadline{0};  // steady-clock ticks; 0: no limit right now
};

struct Listener {
    Server& server;
    net::io_context& ioc;
    std::optional<ssl::context> tls;
    // The acceptor, the watchdog and stopping run on one strand: closing the acceptor while
    // another I/O thread re-arms an accept would race.
    net::strand<net::io_context::executor_type> strand;
    tcp::acceptor acceptor;
    net::steady_timer watchdog;
    std::atomic<bool> stopping{false};

    std::mutex mutex;  // guards the fields below
    std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
    std::vector<std::uint64_t> finished;  // connection threads that have returned
    std::uint64_t next_id = 1;
    std::condition_variable stop_signal;  // ends stalled file faults when stopping

    Listener(Server& s, net::io_context& io, std::optional<ssl::context> context)
        : server(s), ioc(io), tls(std::move(context)), strand(net::make_strand(io)), acceptor(strand), watchdog(strand) {}
};

const ConnectionLimits& limits(const Listener& l) { return l.server.options.limits; }
milliseconds idle_limit(const Listener& l) { return milliseconds(limits(l).idle_timeout_ms); }
milliseconds request_limit(const Listener& l) { return milliseconds(limits(l).request_timeout_ms); }
milliseconds write_limit(const Listener& l) { return milliseconds(limits(l).write_timeout_ms); }

void arm(Connection& c, milliseconds limit) {
    c.deadline.store((Clock::now() + limit).time_since_epoch().count());
}
void disarm(Connection& c) { c.deadline.store(0); }

// The thread stops owning its socket (it closes it or hands it to a WebSocket): from now on
// neither the watchdog nor stopping may touch the descriptor, whose number can be reused.
void let_go(Listener& l, Connection& c) {
    std::lock_guard lock(l.mutex);
    c.fd = -1;
}

// Sleeps, but not past the start of a stop.
void sleep_unless_stopping(Listener& l, milliseconds time) {
    std::unique_lock lock(l.mutex);
    l.stop_signal.wait_for(lock, time, [&l] { return l.stopping.load(); });
}

HttpRequest to_request(const http::request_header<>& req, const std::string& peer) {
    HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& field : req) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        r.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    r.peer_ip = peer;
    return r;
}

TextReply plain_text(unsigned status, std::string body) {
    return TextReply{status, TEXT_TYPE, std::move(body), {}};
}

// The answer to a request the parser refused; none when the connection simply ended (or was
// shut down) before a whole request came.
std::optional<TextReply> malformed_reply(const beast::error_code& ec) {
    if (ec.category() != beast::http::make_error_code(http::error::bad_target).category()) {
        return std::nullopt;
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return plain_text(431, "request header fields too large");
    }
    if (ec == http::error::body_limit) return plain_text(413, "request body too large");
    return plain_text(400, "malformed request: " + ec.message());
}

// Framing the parser lets through but a server must not guess at: Content-Length given more
// than once (even with equal values, also as a list), or a Transfer-Encoding other than plain
// "chunked".
std::optional<TextReply> framing_refusal(const http::request_parser<http::string_body>& parser) {
    const auto& header = parser.get();
    const auto length = header.find(http::field::content_length);
    if (header.count(http::field::content_length) > 1 ||
        (length != header.end() && !parse_u64(length->value()))) {
        return plain_text(400, "malformed request: more than one Content-Length");
    }
    const auto te = header.count(http::field::transfer_encoding);
    if (te > 1 || (te == 1 && !parser.chunked())) {
        return plain_text(400, "malformed request: unsupported Transfer-Encoding");
    }
    return std::nullopt;
}

bool expects_continue(const http::request_header<>& header) {
    const auto it = header.find(http::field::expect);
    return it != header.end() && beast::iequals(it->value(), "100-continue") && header.version() >= 11;
}

template <class Stream>
void close_stream(Stream& stream) {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(stream);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

// Ends the connection after an early answer: no more writing, and whatever still arrives
// within LINGER is read and dropped.
template <class Stream>
void linger(Listener& l, Connection& c, Stream& stream) {
    auto& socket = beast::get_lowest_layer(stream);
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    arm(c, std::min(LINGER, request_limit(l)));
    char sink[16 * 1024];
    while (!ec) socket.read_some(net::buffer(sink), ec);
}

template <class Stream>
bool write_text(Listener& l, Connection& c, Stream& stream, const TextReply& reply,
                unsigned version, bool keep_alive) {
    http::response<http::string_body> res;
    res.version(version);
    res.result(reply.status);
    res.set(http::field::server, SERVER_NAME);
    if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
    for (const auto& [name, value] : reply.headers) res.insert(name, value);
    res.body() = reply.body;
    res.keep_alive(keep_alive);
    res.prepare_payload();
    beast::error_code ec;
    arm(c, write_limit(l));
    http::write(stream, res, ec);
    disarm(c);
    return !ec && keep_alive;
}

// Writes all bytes; the deadline only limits how long one step may make no progress, so a
// download that keeps flowing is never cut.
template <class Stream>
bool write_all(Listener& l, Connection& c, Stream& stream, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        arm(c, write_limit(l));
        beast::error_code ec;
        done += stream.write_some(net::buffer(data + done, size - done), ec);
        if (ec) return false;
    }
    disarm(c);
    return true;
}

// Chunked encoding around a file's pieces: each is preceded by its size in hexadecimal.
constexpr std::string_view LAST_CHUNK = "0\r\n\r\n";

std::string chunk_head(std::uint64_t size) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%llx\r\n", static_cast<unsigned long long>(size));
    return std::string(text, static_cast<std::size_t>(length));
}

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Streams the file in chunks, applying a file fault when one is armed for it. Returns
// whether the connection may be kept.
template <class Stream>
bool write_file(Listener& l, Connection& c, Stream& stream, const FileReply& reply,
                unsigned version, bool keep_alive) {
    FileDescriptor file{::open(reply.file.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        log_line("cannot read " + reply.file.string());
        return write_text(l, c, stream, plain_text(500, "the file cannot be read"), version, keep_alive);
    }
    const FileFault fault = file_fault(l.server.faults, reply.fault_key).value_or(FileFault{});
    if (fault.status) {
        return write_text(l, c, stream, plain_text(*fault.status, fault.body), version, keep_alive);
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    http::response<http::empty_body> res;
    res.version(version);
    res.result(http::status::ok);
    res.set(http::field::server, SERVER_NAME);
    res.set(http::field::content_type, "application/octet-stream");
    for (const auto& [name, value] : reply.headers) res.insert(name, value);
    // Without a declared length an HTTP/1.0 body ends with the connection.
    const bool chunked = fault.chunked && version >= 11;
    if (fault.chunked) {
        res.chunked(chunked);
        keep_alive = keep_alive && chunked;
    } else {
        res.content_length(size);
    }
    res.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> serializer{res};
    beast::error_code ec;
    arm(c, write_limit(l));
    http::write_header(stream, serializer, ec);
    disarm(c);
    if (ec) return false;

    std::vector<char> buffer(CHUNK);
    std::uint64_t sent = 0;
    bool stalled = false;
    for (;;) {
        if (fault.stall_after && !stalled && sent >= *fault.stall_after) {
            sleep_unless_stopping(l, milliseconds(fault.stall_ms));
            if (l.stopping) return false;
            stalled = true;
        }
        if (fault.truncate_after && sent >= *fault.truncate_after) return false;
        if (sent >= size) {
            if (chunked && !write_all(l, c, stream, LAST_CHUNK.data(), LAST_CHUNK.size())) return false;
            break;
        }
        std::uint64_t want = std::min<std::uint64_t>(CHUNK, size - sent);
        if (fault.stall_after && !stalled) want = std::min(want, *fault.stall_after - sent);
        if (fault.truncate_after) want = std::min(want, *fault.truncate_after - sent);
        const ssize_t got = ::read(file.fd, buffer.data(), want);
        if (got <= 0) return false;  // the file shrank: the declared length cannot be kept
        const auto n = static_cast<std::uint64_t>(got);
        if (fault.corrupt_offset && *fault.corrupt_offset >= sent && *fault.corrupt_offset < sent + n) {
            buffer[*fault.corrupt_offset - sent] = static_cast<char>(~buffer[*fault.corrupt_offset - sent]);
        }
        if (chunked) {
            const std::string head = chunk_head(n);
            if (!write_all(l, c, stream, head.data(), head.size())) return false;
        }
        if (!write_all(l, c, stream, buffer.data(), n)) return false;
        if (chunked && !write_all(l, c, stream, "\r\n", 2)) return false;
        sent += n;
    }
    return keep_alive;
}

struct Outgoing {
    bool close = false;
    std::uint16_t code = 1000;
    std::string text;           // the frame, or the close reason
    std::uint32_t stall_ms = 0;  // fault mode: pause this long in the middle of the frame
};

// An unmasked, unfragmented text frame as it goes on the wire (server to client).
std::string text_frame_bytes(const std::string& payload) {
    std::string frame(1, static_cast<char>(0x81));
    const std::uint64_t size = payload.size();
    if (size < 126) {
        frame += static_cast<char>(size);
    } else if (size <= 0xFFFF) {
        frame += static_cast<char>(126);
        for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
    }
    return frame + payload;
}

template <class Stream>
struct LiveSession : std::enable_shared_from_this<LiveSession<Stream>> {
    Server& server;
    websocket::stream<Stream> ws;
    beast::flat_buffer buffer;
    std::deque<Outgoing> queue;
    bool writing = false;
    bool closed = false;
    std::uint64_t id = 0;

    LiveSession(Server& s, Stream&& stream) : server(s), ws(std::move(stream)) {}

    void enqueue(Outgoing item) {
        net::post(ws.get_executor(), [self = this->shared_from_this(), item = std::move(item)]() mutable {
            if (self->closed) return;
            self->queue.push_back(std::move(item));
            if (!self->writing) self->write_next();
        });
    }

    void write_next() {
        if (queue.empty() || closed) {
            writing = false;
            return;
        }
        writing = true;
        auto self = this->shared_from_this();
        Outgoing& front = queue.front();
        if (front.close) {
            closed = true;
            std::string reason = utf8_prefix(front.text, CLOSE_REASON_MAX);
            ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(front.code), reason), [self](beast::error_code) {
                self->writing = false;
                self->queue.clear();
            });
            return;
        }
        if (front.stall_ms > 0) {
            write_stalled(front);
            return;
        }
        ws.text(true);
        ws.async_write(net::buffer(front.text), [self](beast::error_code ec, std::size_t) {
            self->after_write(ec);
        });
    }

    void after_write(beast::error_code ec) {
        queue.pop_front();
        if (ec) {
            writing = false;
            queue.clear();
            return;
        }
        write_next();
    }

    // Writes the frame by hand below the WebSocket layer, in two halves with the pause between
    // them; the client must still read one whole message.
    void write_stalled(const Outgoing& front) {
        auto self = this->shared_from_this();
        auto frame = std::make_shared<std::string>(text_frame_bytes(front.text));
        const std::size_t half = frame->size() / 2;
        const auto pause = std::chrono::milliseconds(front.stall_ms);
        net::async_write(ws.next_layer(), net::buffer(frame->data(), half),
                         [self, frame, half, pause](beast::error_code ec, std::size_t) {
            if (ec) return self->after_write(ec);
            auto timer = std::make_shared<net::steady_timer>(self->ws.get_executor(), pause);
            timer->async_wait([self, frame, half, timer](beast::error_code) {
                net::async_write(self->ws.next_layer(), net::buffer(frame->data() + half, frame->size() - half),
                                 [self, frame](beast::error_code e, std::size_t) { self->after_write(e); });
            });
        });
    }

    void read() {
        auto self = this->shared_from_this();
        ws.async_read(buffer, [self](beast::error_code ec, std::size_t) {
            if (ec) {
                self->closed = true;
                close_live(self->server, self->id);
                return;
            }
            if (self->ws.got_text()) {
                on_live_message(self->server, self->id, beast::buffers_to_string(self->buffer.data()));
            }
            self->buffer.consume(self->buffer.size());
            self->read();
        });
    }
};

// Accepts the handshake (already decided) and moves the socket to the I/O threads.
template <class Stream>
void start_live(Server& server, Stream stream, const http::request<http::string_body>& req,
                const HttpRequest& request, const AcceptLive& who) {
    auto session = std::make_shared<LiveSession<Stream>>(server, std::move(stream));
    session->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, SERVER_NAME); }));
    session->ws.read_message_max(1024 * 1024);
    beast::error_code ec;
    session->ws.accept(req, ec);
    if (ec) {
        log_line("ws handshake failed: " + ec.message());
        return;
    }
    session->ws.set_option(websocket::stream_base::timeout{
        std::chrono::seconds(30), std::chrono::seconds(60), true});
    std::weak_ptr<LiveSession<Stream>> weak = session;
    auto send = [weak](std::string text) {
        if (auto s = weak.lock()) s->enqueue(Outgoing{false, 0, std::move(text)});
    };
    auto close = [weak](std::uint16_t code, std::string reason) {
        if (auto s = weak.lock()) s->enqueue(Outgoing{true, code, std::move(reason)});
    };
    auto send_stalled = [weak](std::string text, std::uint32_t stall_ms) {
        if (auto s = weak.lock()) s->enqueue(Outgoing{false, 0, std::move(text), stall_ms});
    };
    // Until the read loop starts, this thread keeps the session alive.
    const std::uint64_t id = open_live(server, who, send, close, send_stalled, request.peer_ip);
    net::post(session->ws.get_executor(), [session, id] {
        session->id = id;
        session->read();
    });
}

// Answers a request the parser refused, if it deserves an answer, and ends the connection.
template <class Stream>
void refuse_malformed(Listener& l, Connection& c, Stream& stream, const beast::error_code& ec) {
    const auto reply = malformed_reply(ec);
    if (!reply) return;
    log_line("refused a request: " + ec.message());
    write_text(l, c, stream, *reply, 11, false);
    linger(l, c, stream);
}

// Serves requests until the connection ends. Returns true when the stream went to a WebSocket
// (the caller must not close it).
template <class Stream>
bool serve_http(Listener& l, Connection& c, Stream& stream, const std::string& peer) {
    beast::flat_buffer buffer;
    for (;;) {
        beast::error_code ec;
        if (buffer.size() == 0) {
            arm(c, idle_limit(l));
            const std::size_t n = stream.read_some(buffer.prepare(4096), ec);
            if (ec) return false;
            buffer.commit(n);
        }
        // From the first byte on, the whole request must arrive within the request limit.
        arm(c, request_limit(l));
        http::request_parser<http::string_body> parser;
        parser.header_limit(HEADER_LIMIT);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // checked per route
        const std::size_t head_size = http::read_header(stream, buffer, parser, ec);
        if (ec) {
            refuse_malformed(l, c, stream, ec);
            return false;
        }
        HttpRequest request = to_request(parser.get(), peer);
        const std::string path(split_target(request.target).path);
        const unsigned version = parser.get().version();
        const bool body_unread = !parser.is_done();
        // Nothing of the body is read before the session and the size are checked.
        // The parser's own limit applies to each piece it is given, not to the whole head.
        std::optional<TextReply> refusal;
        if (head_size > HEADER_LIMIT) refusal = plain_text(431, "request header fields too large");
        if (!refusal) refusal = framing_refusal(parser);
        if (!refusal) refusal = refuse_before_body(l.server, request);
        const std::uint64_t limit = body_limit(l.server, request);
        if (!refusal && parser.content_length().value_or(0) > limit) {
            refusal = plain_text(413, "request body too large");
        }
        if (refusal) {
            record_request(l.server.faults, LoggedRequest{request.method, request.target, request.headers, {}});
            log_line(request.method + " " + path + " " + std::to_string(refusal->status));
            if (write_text(l, c, stream, *refusal, version, parser.get().keep_alive() && !body_unread)) continue;
            if (body_unread) linger(l, c, stream);
            return false;
        }
        if (body_unread) {
            parser.body_limit(limit);
            if (expects_continue(parser.get())) {
                static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
                if (!write_all(l, c, stream, CONTINUE.data(), CONTINUE.size())) return false;
                arm(c, request_limit(l));
            }
            http::read(stream, buffer, parser, ec);
            if (ec) {
                refuse_malformed(l, c, stream, ec);
                return false;
            }
        }
        disarm(c);
        http::request<http::string_body> req = parser.release();
        request.body = std::move(req.body());
        record_request(l.server.faults, LoggedRequest{request.method, request.target,
                                                      request.headers, request.body});
        if (websocket::is_upgrade(req) && path == "/api/ws") {
            // Checked before the handshake is decided, so that a broken one does not use up an
            // armed handshake fault.
            auto decision = is_websocket_key(request.header("sec-websocket-key").value_or(""))
                                ? decide_handshake(l.server, request)
                                : plain_text(400, "invalid Sec-WebSocket-Key");
            if (const auto* refused = std::get_if<TextReply>(&decision)) {
                log_line("ws refused: " + std::to_string(refused->status));
                write_text(l, c, stream, *refused, version, false);
                return false;
            }
            let_go(l, c);
            start_live(l.server, std::move(stream), req, request, std::get<AcceptLive>(decision));
            return true;
        }
        Reply reply = handle_http(l.server, request);
        bool keep = false;
        if (const auto* text = std::get_if<TextReply>(&reply)) {
            log_line(request.method + " " + path + " " + std::to_string(text->status));
            keep = write_text(l, c, stream, *text, version, req.keep_alive());
        } else {
            log_line(request.method + " " + path + " (file)");
            keep = write_file(l, c, stream, std::get<FileReply>(reply), version, req.keep_alive());
        }
        if (!keep) return false;
    }
}

template <class Stream>
void serve_stream(Listener& l, Connection& c, Stream& stream, const std::string& peer) {
    if (!serve_http(l, c, stream, peer)) {
        let_go(l, c);
        close_stream(stream);
    }
}

void serve_socket(Listener& l, Connection& c, tcp::socket socket) {
    beast::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    const std::string peer = ec ? std::string() : remote.address().to_string();
    socket.set_option(tcp::no_delay(true), ec);
    if (!l.tls) {
        serve_stream(l, c, socket, peer);
        return;
    }
    ssl::stream<tcp::socket> stream(std::move(socket), *l.tls);
    arm(c, idle_limit(l));
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) {
        log_line("TLS handshake with " + peer + " failed: " + ec.message());
        let_go(l, c);
        close_stream(stream);
        return;
    }
    serve_stream(l, c, stream, peer);
}

void serve_connection(Listener& l, std::uint64_t id, std::shared_ptr<Connection> c,
                      tcp::socket socket) {
    block_stop_signals();
    serve_socket(l, *c, std::move(socket));
    std::lock_guard lock(l.mutex);
    l.finished.push_back(id);
}

// Over the connection limit: reads the request head and answers 503 on the I/O threads,
// within the request limit, without a thread of its own.
template <class Stream>
struct BusyReply : std::enable_shared_from_this<BusyReply<Stream>> {
    Stream stream;
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    http::response<http::string_body> response;

    template <class... Args>
    explicit BusyReply(Args&&... args) : stream(std::forward<Args>(args)...) {}

    void start(milliseconds limit) {
        beast::get_lowest_layer(stream).expires_after(limit);
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            read();
        } else {
            stream.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                if (!ec) self->read();
            });
        }
    }

    void read() {
        http::async_read_header(stream, buffer, parser,
                                [self = this->shared_from_this()](beast::error_code, std::size_t) {
                                    self->answer();
                                });
    }

    void answer() {
        response.version(11);
        response.result(http::status::service_unavailable);
        response.set(http::field::server, SERVER_NAME);
        response.set(http::field::content_type, TEXT_TYPE);
        response.set(http::field::retry_after, "1");
        response.body() = "the server is busy; try again";
        response.keep_alive(false);
        response.prepare_payload();
        http::async_write(stream, response,
                          [self = this->shared_from_this()](beast::error_code, std::size_t) {
                              beast::error_code ec;
                              beast::get_lowest_layer(self->stream).socket().shutdown(
                                  tcp::socket::shutdown_send, ec);
                          });
    }
};

void refuse_busy(Listener& l, tcp::socket socket) {
    if (l.tls) {
        auto reply = std::make_shared<BusyReply<beast::ssl_stream<beast::tcp_stream>>>(
            beast::tcp_stream(std::move(socket)), *l.tls);
        reply->start(request_limit(l));
    } else {
        auto reply = std::make_shared<BusyReply<beast::tcp_stream>>(std::move(socket));
        reply->start(request_limit(l));
    }
}

// Runs on an I/O thread: joins connection threads that have returned, then serves the socket
// on a thread of its own, or answers 503 when the limit is reached.
void take_connection(Listener& l, tcp::socket socket) {
    std::vector<std::thread> done;
    bool full = false;
    {
        std::lock_guard lock(l.mutex);
        for (const std::uint64_t id : l.finished) {
            const auto it = l.connections.find(id);
            if (it == l.connections.end()) continue;
            done.push_back(std::move(it->second->thread));
            l.connections.erase(it);
        }
        l.finished.clear();
        full = l.connections.size() >= limits(l).max_connections;
        if (!full) {
            const std::uint64_t id = l.next_id++;
            auto c = std::make_shared<Connection>();
            c->fd = socket.native_handle();
            c->thread = std::thread(serve_connection, std::ref(l), id, c, std::move(socket));
            l.connections.emplace(id, std::move(c));
        }
    }
    for (auto& thread : done) thread.join();
    if (full) {
        log_line("connection limit reached: answering 503");
        refuse_busy(l, std::move(socket));
    }
}

void accept_next(Listener& l) {
    l.acceptor.async_accept(net::make_strand(l.ioc), [&l](beast::error_code ec, tcp::socket socket) {
        if (l.stopping) return;
        if (ec) {
            log_line("accept failed: " + ec.message());
        } else {
            take_connection(l, std::move(socket));
        }
        accept_next(l);
    });
}

// Shuts down the sockets of connections past their deadline.
void expire_connections(Listener& l) {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    std::size_t expired = 0;
    {
        std::lock_guard lock(l.mutex);
        for (auto& [id, c] : l.connections) {
            const Clock::rep deadline = c->deadline.load();
            if (c->fd < 0 || deadline == 0 || now < deadline) continue;
            c->deadline.store(0);
            ::shutdown(c->fd, SHUT_RDWR);
            ++expired;
        }
    }
    if (expired > 0) log_line("closed " + std::to_string(expired) + " connection(s) past their time limit");
}

void watch(Listener& l) {
    const auto shortest = std::min({limits(l).idle_timeout_ms, limits(l).request_timeout_ms,
                                    limits(l).write_timeout_ms});
    l.watchdog.expires_after(milliseconds(std::clamp<std::uint64_t>(shortest / 4, 10, 250)));
    l.watchdog.async_wait([&l](beast::error_code ec) {
        if (ec || l.stopping) return;
        expire_connections(l);
        watch(l);
    });
}

void shut_down_connections(Listener& l) {
    {
        std::lock_guard lock(l.mutex);
        for (auto& [id, c] : l.connections) {
            if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
        }
    }
    l.stop_signal.notify_all();
}

// After the I/O threads: every connection thread has been shut down and is joined.
void join_connections(Listener& l) {
    shut_down_connections(l);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(l.mutex);
        for (auto& [id, c] : l.connections) threads.push_back(std::move(c->thread));
        l.connections.clear();
        l.finished.clear();
    }
    for (auto& thread : threads) thread.join();
}

Result<ssl::context> make_tls_context(const ServerOptions& options) {
    try {
        ssl::context ctx(ssl::context::tls_server);
        ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        ctx.use_certificate_chain_file(options.tls_cert.string());
        ctx.use_private_key_file(options.tls_key.string(), ssl::context::pem);
        return ctx;
    } catch (const std::exception& e) {
        return make_error("loading the TLS certificate and key: " + std::string(e.what()));
    }
}

std::string url_host(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

void stop_listener(Listener& l) {
    if (l.stopping.exchange(true)) return;
    log_line("shutting down");
    beast::error_code ec;
    l.acceptor.close(ec);
    l.watchdog.cancel();
    shut_down_connections(l);
    {
        std::lock_guard lock(l.server.mutex);
        for (auto& [id, conn] : l.server.live) conn.close(1001, "server shutting down");
    }
    // Give the close frames a moment, then end the I/O threads.
    auto timer = std::make_shared<net::steady_timer>(l.ioc, std::chrono::milliseconds(300));
    timer->async_wait([&l, timer](beast::error_code) { l.ioc.stop(); });
}

// Runs the control channel on a thread of its own; `wake` ends it early.
struct ControlThread {
    int wake[2] = {-1, -1};
    std::thread thread;
};

void start_control(ControlThread& control, Server& server, Listener& l) {
    control.thread = std::thread([&server, &l, wake = control.wake[0]] {
        block_stop_signals();
        run_control_channel(server, wake, [&l] { net::post(l.strand, [&l] { stop_listener(l); }); });
    });
}

void stop_control(ControlThread& control) {
    if (control.thread.joinable()) {
        const char byte = 'x';
        if (::write(control.wake[1], &byte, 1) != 1) log_line("cannot wake the control channel");
        control.thread.join();
    }
    for (const int fd : control.wake) {
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace

void block_stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int run_server(Server& server) {
    ::signal(SIGPIPE, SIG_IGN);
    net::io_context ioc;
    std::optional<ssl::context> tls;
    if (!server.options.tls_cert.empty()) {
        auto ctx = make_tls_context(server.options);
        if (!ctx) {
            log_line("error: " + ctx.error().text());
            return 1;
        }
        tls.emplace(std::move(*ctx));
    }
    beast::error_code ec;
    const auto address = net::ip::make_address(server.options.host == "localhost" ? "127.0.0.1"
                                                                                  : server.options.host,
                                               ec);
    if (ec) {
        log_line("error: invalid listen address \"" + server.options.host + "\": " + ec.message());
        return 1;
    }
    Listener l(server, ioc, std::move(tls));
    const tcp::endpoint endpoint(address, server.options.port);
    l.acceptor.open(endpoint.protocol(), ec);
    if (!ec) l.acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) l.acceptor.bind(endpoint, ec);
    if (!ec) l.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        log_line("error: cannot listen on " + server.options.host + ":" +
                 std::to_string(server.options.port) + ": " + ec.message());
        return 1;
    }
    const unsigned port = l.acceptor.local_endpoint().port();
    server.base_url = std::string(l.tls ? "https" : "http") + "://" + url_host(server.options.host) +
                      ":" + std::to_string(port);

    net::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait(net::bind_executor(l.strand, [&l](beast::error_code error, int) {
        if (!error) stop_listener(l);
    }));
    ControlThread control;
    if (server.options.faults && ::pipe2(control.wake, O_CLOEXEC) != 0) {
        log_line("error: cannot create a pipe for the control channel");
        return 1;
    }
    accept_next(l);
    watch(l);
    build_all(server);

    std::cout << "listening on " << server.base_url << std::endl;
    log_line("listening on " + server.base_url);
    if (server.options.faults) {
        log_line("fault mode: control commands are read from stdin");
        start_control(control, server, l);
    }

    std::thread helper([&ioc] { ioc.run(); });
    ioc.run();
    helper.join();
    // Connection threads first (they may start builds), then the builds (a control command
    // may wait for them), then the control channel.
    join_connections(l);
    stop_builds(server);
    stop_control(control);
    return 0;
}

}  // namespace brenmoor::devserver
