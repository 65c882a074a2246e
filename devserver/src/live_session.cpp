// The live session: one accepted WebSocket on the shared I/O threads, with one read loop and
// one write queue. Its frames come from the server's live state (live.cpp); in fault mode a
// frame can be written in two halves with a pause between them.
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <string>

#include "connections.hpp"

namespace brenmoor::devserver {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

constexpr std::size_t kCloseReasonMax = 123;  // what fits into a close frame

// At most `limit` bytes of `text`, never ending inside a UTF-8 sequence: a close reason must
// stay valid UTF-8 or the peer fails the connection instead of reading it.
std::string utf8_prefix(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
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
            std::string reason = utf8_prefix(front.text, kCloseReasonMax);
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

template <class Stream>
void start_live_session(Server& server, Stream stream, const http::request<http::string_body>& req,
                const HttpRequest& request, const AcceptLive& who) {
    auto session = std::make_shared<LiveSession<Stream>>(server, std::move(stream));
    session->ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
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

}  // namespace

void start_live(Server& server, tcp::socket stream, const http::request<http::string_body>& req,
                const HttpRequest& request, const AcceptLive& who) {
    start_live_session(server, std::move(stream), req, request, who);
}

void start_live(Server& server, ssl::stream<tcp::socket> stream, const http::request<http::string_body>& req,
                const HttpRequest& request, const AcceptLive& who) {
    start_live_session(server, std::move(stream), req, request, who);
}

}  // namespace brenmoor::devserver
