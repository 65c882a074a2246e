// Sockets: plain or TLS on one port. Every HTTP connection runs on a thread of its own
// (http_connection.cpp); an accepted WebSocket moves to the shared I/O threads
// (live_session.cpp), where its frames are written from a queue.
//
// The listener owns the connection threads. Each thread keeps a deadline for what its socket
// is doing (waiting for a request, reading one, writing an answer); a watchdog on the I/O
// threads shuts down sockets past their deadline. Connections beyond the limit get 503 from
// the I/O threads without a thread of their own. Stopping shuts every socket down and joins
// every thread before the server's state goes.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>
#include <iostream>
#include <type_traits>

#include "connections.hpp"

namespace brenmoor::devserver {

namespace beast = boost::beast;

namespace {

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
        response.set(http::field::server, kServerName);
        response.set(http::field::content_type, kTextType);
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
