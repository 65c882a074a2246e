// A server on a loopback socket that answers requests with bytes written as given: for replies no
// well-behaved server sends (odd status lines, a head that never ends, control bytes in a body).
// Each connection reads one request head, gets its reply, and is closed.
//
//   RawHttpServer server("http/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");  // every request
//   RawHttpServer routed([](std::string_view request) { return ...; });  // by the request's head
//   settings->value.server_url = server.url();
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace brenmoor::testing_support {

class RawHttpServer {
public:
    // Answers with the reply for the request's head ("GET /path HTTP/1.1\r\nRange: …\r\n…"),
    // called on the server's thread.
    using Replies = std::function<std::string(std::string_view request)>;

    explicit RawHttpServer(std::string reply)
        : RawHttpServer([reply = std::move(reply)](std::string_view) { return reply; }) {}

    explicit RawHttpServer(Replies replies) : replies_(std::move(replies)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;
    ~RawHttpServer() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint16_t port() const { return port_; }

private:
    // Waits for `fd` to become readable, a tenth of a second at a time, until the server ends.
    bool wait_readable(int fd) const {
        while (!done_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) return true;
        }
        return false;
    }

    void serve() {
        while (wait_readable(listener_)) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos && wait_readable(client)) {
                const ssize_t got = ::read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            const std::string reply = replies_(request);
            std::size_t sent = 0;
            while (sent < reply.size()) {
                const ssize_t wrote = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (wrote <= 0) break;
                sent += static_cast<std::size_t>(wrote);
            }
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    Replies replies_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace brenmoor::testing_support
