// Sockets: plain or TLS on one port. Every HTTP connection runs on a thread of its own with
// blocking I/O (so streaming a large file stalls nobody else); an accepted WebSocket moves to
// the shared I/O threads, where its frames are written from a queue.
#include <fcntl.h>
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
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <set>
#include <thread>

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

constexpr std::size_t CHUNK = 256 * 1024;
constexpr std::uint64_t BODY_LIMIT = 64ull * 1024 * 1024;
constexpr std::size_t CLOSE_REASON_MAX = 123;  // what fits into a close frame
constexpr const char* SERVER_NAME = "brenmoor-devserver";

// At most `limit` bytes of `text`, never ending inside a UTF-8 sequence: a close reason must
// stay valid UTF-8 or the peer fails the connection instead of reading it.
std::string utf8_prefix(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

struct Listener {
    Server& server;
    net::io_context& ioc;
    std::optional<ssl::context> tls;
    tcp::acceptor acceptor;
    std::atomic<bool> stopping{false};
    std::mutex fds_mutex;
    std::set<int> http_fds;  // sockets of running HTTP threads, shut down when stopping
};

HttpRequest to_request(const http::request<http::string_body>& req, const std::string& peer) {
    HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    for (const auto& field : req) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        r.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    r.body = req.body();
    r.peer_ip = peer;
    return r;
}

template <class Stream>
void close_stream(Stream& stream) {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(stream);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

template <class Stream>
bool write_text(Stream& stream, const TextReply& reply, unsigned version, bool keep_alive) {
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
    http::write(stream, res, ec);
    return !ec && keep_alive;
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
bool write_file(Listener& l, Stream& stream, const FileReply& reply, unsigned version,
                bool keep_alive) {
    FileDescriptor file{::open(reply.file.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        log_line("cannot read " + reply.file.string());
        return write_text(stream, TextReply{500, "text/plain; charset=utf-8",
                                            "the file cannot be read", {}},
                          version, keep_alive);
    }
    const FileFault fault = file_fault(l.server.faults, reply.fault_key).value_or(FileFault{});
    if (fault.status) {
        return write_text(stream, TextReply{*fault.status, "text/plain; charset=utf-8",
                                            fault.body, {}},
                          version, keep_alive);
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    http::response<http::empty_body> res;
    res.version(version);
    res.result(http::status::ok);
    res.set(http::field::server, SERVER_NAME);
    res.set(http::field::content_type, "application/octet-stream");
    for (const auto& [name, value] : reply.headers) res.insert(name, value);
    res.content_length(size);
    res.keep_alive(keep_alive);
    http::response_serializer<http::empty_body> serializer{res};
    beast::error_code ec;
    http::write_header(stream, serializer, ec);
    if (ec) return false;

    std::vector<char> buffer(CHUNK);
    std::uint64_t sent = 0;
    bool stalled = false;
    for (;;) {
        if (fault.stall_after && !stalled && sent >= *fault.stall_after) {
            std::this_thread::sleep_for(std::chrono::milliseconds(fault.stall_ms));
            stalled = true;
        }
        if (fault.truncate_after && sent >= *fault.truncate_after) return false;
        if (sent >= size) break;
        std::uint64_t want = std::min<std::uint64_t>(CHUNK, size - sent);
        if (fault.stall_after && !stalled) want = std::min(want, *fault.stall_after - sent);
        if (fault.truncate_after) want = std::min(want, *fault.truncate_after - sent);
        const ssize_t got = ::read(file.fd, buffer.data(), want);
        if (got <= 0) return false;  // the file shrank: the declared length cannot be kept
        const auto n = static_cast<std::uint64_t>(got);
        if (fault.corrupt_offset && *fault.corrupt_offset >= sent && *fault.corrupt_offset < sent + n) {
            buffer[*fault.corrupt_offset - sent] = static_cast<char>(~buffer[*fault.corrupt_offset - sent]);
        }
        net::write(stream, net::buffer(buffer.data(), n), ec);
        if (ec) return false;
        sent += n;
    }
    return keep_alive;
}

struct Outgoing {
    bool close = false;
    std::uint16_t code = 1000;
    std::string text;  // the frame, or the close reason
};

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
        ws.text(true);
        ws.async_write(net::buffer(front.text), [self](beast::error_code ec, std::size_t) {
            self->queue.pop_front();
            if (ec) {
                self->writing = false;
                self->queue.clear();
                return;
            }
            self->write_next();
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

template <class Stream>
void upgrade(Listener& l, Stream stream, http::request<http::string_body> req,
             const HttpRequest& request) {
    auto decision = decide_handshake(l.server, request);
    if (const auto* refusal = std::get_if<TextReply>(&decision)) {
        log_line("ws refused: " + std::to_string(refusal->status));
        write_text(stream, *refusal, req.version(), false);
        close_stream(stream);
        return;
    }
    auto session = std::make_shared<LiveSession<Stream>>(l.server, std::move(stream));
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
    // Until the read loop starts, this thread keeps the session alive.
    const std::uint64_t id = open_live(l.server, std::get<AcceptLive>(decision), send, close,
                                       request.peer_ip);
    net::post(session->ws.get_executor(), [session, id] {
        session->id = id;
        session->read();
    });
}

template <class Stream>
void serve_http(Listener& l, Stream& stream, const std::string& peer) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(BODY_LIMIT);
        beast::error_code ec;
        http::read(stream, buffer, parser, ec);
        if (ec == http::error::body_limit) {
            write_text(stream, TextReply{413, "text/plain; charset=utf-8", "request body too large", {}}, 11, false);
            break;
        }
        if (ec) break;
        http::request<http::string_body> req = parser.release();
        HttpRequest request = to_request(req, peer);
        record_request(l.server.faults, LoggedRequest{request.method, request.target,
                                                      request.headers, request.body});
        const std::string path(split_target(request.target).path);
        if (websocket::is_upgrade(req) && path == "/api/ws") {
            upgrade(l, std::move(stream), std::move(req), request);
            return;
        }
        Reply reply = handle_http(l.server, request);
        bool keep = false;
        if (const auto* text = std::get_if<TextReply>(&reply)) {
            log_line(request.method + " " + path + " " + std::to_string(text->status));
            keep = write_text(stream, *text, req.version(), req.keep_alive());
        } else {
            log_line(request.method + " " + path + " (file)");
            keep = write_file(l, stream, std::get<FileReply>(reply), req.version(), req.keep_alive());
        }
        if (!keep) break;
    }
    close_stream(stream);
}

void serve_socket(Listener& l, tcp::socket socket) {
    const int fd = socket.native_handle();
    {
        std::lock_guard lock(l.fds_mutex);
        if (l.stopping) return;
        l.http_fds.insert(fd);
    }
    beast::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    const std::string peer = ec ? std::string() : remote.address().to_string();
    socket.set_option(tcp::no_delay(true), ec);
    if (l.tls) {
        ssl::stream<tcp::socket> stream(std::move(socket), *l.tls);
        stream.handshake(ssl::stream_base::server, ec);
        if (ec) {
            log_line("TLS handshake with " + peer + " failed: " + ec.message());
            close_stream(stream);
        } else {
            serve_http(l, stream, peer);
        }
    } else {
        serve_http(l, socket, peer);
    }
    std::lock_guard lock(l.fds_mutex);
    l.http_fds.erase(fd);
}

void accept_next(Listener& l) {
    l.acceptor.async_accept(net::make_strand(l.ioc), [&l](beast::error_code ec, tcp::socket socket) {
        if (l.stopping) return;
        if (ec) {
            log_line("accept failed: " + ec.message());
        } else {
            std::thread(serve_socket, std::ref(l), std::move(socket)).detach();
        }
        accept_next(l);
    });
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
    {
        std::lock_guard lock(l.fds_mutex);
        for (const int fd : l.http_fds) ::shutdown(fd, SHUT_RDWR);
    }
    {
        std::lock_guard lock(l.server.mutex);
        for (auto& [id, conn] : l.server.live) conn.close(1001, "server shutting down");
    }
    // Give the close frames a moment, then end the I/O threads.
    auto timer = std::make_shared<net::steady_timer>(l.ioc, std::chrono::milliseconds(300));
    timer->async_wait([&l, timer](beast::error_code) { l.ioc.stop(); });
}

}  // namespace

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
    Listener l{server, ioc, std::move(tls), tcp::acceptor(ioc), {}, {}, {}};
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
    signals.async_wait([&l](beast::error_code error, int) {
        if (!error) stop_listener(l);
    });
    accept_next(l);
    build_all(server);

    std::cout << "listening on " << server.base_url << std::endl;
    log_line("listening on " + server.base_url);
    if (server.options.faults) {
        log_line("fault mode: control commands are read from stdin");
        std::thread([&server, &l] {
            run_control_channel(server, [&l] {
                net::post(l.ioc, [&l] { stop_listener(l); });
            });
        }).detach();
    }

    std::thread helper([&ioc] { ioc.run(); });
    ioc.run();
    helper.join();
    return 0;
}

}  // namespace brenmoor::devserver
