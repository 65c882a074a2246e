// What the listener's parts share: the connection threads' records and their deadlines, and the
// entry points of the HTTP connection (http_connection.cpp) and of the live session
// (live_session.cpp). Only the listener's own files include it.
#pragma once

#include <atomic>
#include <utility>  // before Boost: its awaitable.hpp uses std::exchange without including it
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "server.hpp"

namespace brenmoor::devserver {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline constexpr const char* kServerName = "brenmoor-devserver";
inline constexpr const char* kTextType = "text/plain; charset=utf-8";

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

inline const ConnectionLimits& limits(const Listener& l) { return l.server.options.limits; }
inline milliseconds idle_limit(const Listener& l) { return milliseconds(limits(l).idle_timeout_ms); }
inline milliseconds request_limit(const Listener& l) { return milliseconds(limits(l).request_timeout_ms); }
inline milliseconds write_limit(const Listener& l) { return milliseconds(limits(l).write_timeout_ms); }

inline void arm(Connection& c, milliseconds limit) {
    c.deadline.store((Clock::now() + limit).time_since_epoch().count());
}
inline void disarm(Connection& c) { c.deadline.store(0); }

// The thread stops owning its socket (it closes it or hands it to a WebSocket): from now on
// neither the watchdog nor stopping may touch the descriptor, whose number can be reused.
inline void let_go(Listener& l, Connection& c) {
    std::lock_guard lock(l.mutex);
    c.fd = -1;
}

// Sleeps, but not past the start of a stop.
inline void sleep_unless_stopping(Listener& l, milliseconds time) {
    std::unique_lock lock(l.mutex);
    l.stop_signal.wait_for(lock, time, [&l] { return l.stopping.load(); });
}

// A stalled file fault's pause: until its time is up, the server stops, or a test releases the
// stalls of faults set before (so a test acts within the stall without racing its clock).
inline void stall_file(Listener& l, milliseconds time, std::uint64_t released) {
    const auto until = Clock::now() + time;
    while (!l.stopping && l.server.faults.stall_releases.load() == released && Clock::now() < until) {
        sleep_unless_stopping(l, std::min(milliseconds(10), std::chrono::duration_cast<milliseconds>(until - Clock::now())));
    }
}

// Serves one accepted connection on the calling thread (a connection thread of `l`), then
// marks the thread finished.
void serve_connection(Listener& l, std::uint64_t id, std::shared_ptr<Connection> c, tcp::socket socket);

// Accepts a WebSocket handshake the server has decided to accept, and moves the socket to the
// shared I/O threads, where the session reads frames and writes its queue.
void start_live(Server& server, tcp::socket stream, const http::request<http::string_body>& req,
                const HttpRequest& request, const AcceptLive& who);
void start_live(Server& server, ssl::stream<tcp::socket> stream, const http::request<http::string_body>& req,
                const HttpRequest& request, const AcceptLive& who);

}  // namespace brenmoor::devserver
