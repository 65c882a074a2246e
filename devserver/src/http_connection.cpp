// One HTTP connection on a thread of its own, with blocking I/O (so streaming a large file stalls
// nobody else): requests read within their limits and checked before their bodies, answers
// written as text or streamed from files (with the fault mode's failures), and an accepted
// WebSocket handed to the live session.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <limits>
#include <string>

#include "connections.hpp"
#include "http_text.hpp"
#include "lib/server_paths.hpp"

namespace brenmoor::devserver {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::size_t kHeaderLimit = 8 * 1024;  // request line and header fields
// How long a connection closed after an early answer may still deliver what the client had
// already sent (thrown away): closing on unread bytes resets the connection, and a reset can
// destroy the answer before the client reads it.
constexpr milliseconds kLinger{2000};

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
    return TextReply{status, kTextType, std::move(body), {}};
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
// within kLinger is read and dropped.
template <class Stream>
void linger(Listener& l, Connection& c, Stream& stream) {
    auto& socket = beast::get_lowest_layer(stream);
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    arm(c, std::min(kLinger, request_limit(l)));
    char sink[16 * 1024];
    while (!ec) socket.read_some(net::buffer(sink), ec);
}

template <class Stream>
bool write_text(Listener& l, Connection& c, Stream& stream, const TextReply& reply,
                unsigned version, bool keep_alive) {
    http::response<http::string_body> res;
    res.version(version);
    res.result(reply.status);
    res.set(http::field::server, kServerName);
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
constexpr std::string_view LAST_kChunk = "0\r\n\r\n";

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

// Sends `size` bytes of the open file from its current offset, in chunks (chunked transfer
// coding when `chunked`), applying the file fault's stall, truncation and corruption. Returns
// whether the whole body was sent.
template <class Stream>
bool stream_file_body(Listener& l, Connection& c, Stream& stream, int fd, std::uint64_t size, const FileFault& fault,
                      bool chunked) {
    std::vector<char> buffer(kChunk);
    std::uint64_t sent = 0;
    bool stalled = false;
    for (;;) {
        if (fault.stall_after && !stalled && sent >= *fault.stall_after) {
            stall_file(l, milliseconds(fault.stall_ms), fault.releases_when_set);
            if (l.stopping) return false;
            stalled = true;
        }
        if (fault.truncate_after && sent >= *fault.truncate_after) return false;
        if (sent >= size) return !chunked || write_all(l, c, stream, LAST_kChunk.data(), LAST_kChunk.size());
        std::uint64_t want = std::min<std::uint64_t>(kChunk, size - sent);
        if (fault.stall_after && !stalled) want = std::min(want, *fault.stall_after - sent);
        if (fault.truncate_after) want = std::min(want, *fault.truncate_after - sent);
        const ssize_t got = ::read(fd, buffer.data(), want);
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
}

// Writes a file reply's status line and headers, within the write limit.
template <class Stream>
bool write_head(Listener& l, Connection& c, Stream& stream, http::response<http::empty_body>& res) {
    http::response_serializer<http::empty_body> serializer{res};
    beast::error_code ec;
    arm(c, write_limit(l));
    http::write_header(stream, serializer, ec);
    disarm(c);
    return !ec;
}

// The ranges of a file as one multipart/byteranges body (206), each part with its own
// Content-Range, in the order asked. A fault's offsets count each part's bytes.
template <class Stream>
bool write_file_parts(Listener& l, Connection& c, Stream& stream, const FileReply& reply, int fd, std::uint64_t size,
                      const std::vector<ByteRange>& parts, const FileFault& fault, unsigned version, bool keep_alive) {
    constexpr std::string_view kBoundary = "brenmoor-byteranges";
    std::vector<std::string> heads;
    std::uint64_t length = 0;
    for (const ByteRange& part : parts) {
        heads.push_back("\r\n--" + std::string(kBoundary) + "\r\nContent-Type: application/octet-stream\r\n" +
                        "Content-Range: bytes " + std::to_string(part.first) + "-" + std::to_string(part.last) + "/" +
                        std::to_string(size) + "\r\n\r\n");
        length += heads.back().size() + part.last - part.first + 1;
    }
    const std::string tail = "\r\n--" + std::string(kBoundary) + "--\r\n";
    length += tail.size();
    http::response<http::empty_body> res;
    res.version(version);
    res.result(http::status::partial_content);
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, "multipart/byteranges; boundary=" + std::string(kBoundary));
    res.set(http::field::accept_ranges, "bytes");
    for (const auto& [name, value] : reply.headers) res.insert(name, value);
    res.content_length(length);
    res.keep_alive(keep_alive);
    if (!write_head(l, c, stream, res)) return false;
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!write_all(l, c, stream, heads[i].data(), heads[i].size())) return false;
        if (::lseek(fd, static_cast<off_t>(parts[i].first), SEEK_SET) < 0) return false;
        const std::uint64_t part_size = parts[i].last - parts[i].first + 1;
        if (!stream_file_body(l, c, stream, fd, part_size, fault, false)) return false;
        sent += part_size;
    }
    if (!write_all(l, c, stream, tail.data(), tail.size())) return false;
    (reply.chunk_index ? l.server.sent_index_bytes : l.server.sent_file_bytes) += sent;
    return keep_alive;
}

// Streams the file, or the one range of it that `range` asks for (206), in chunks, applying a
// file fault when one is armed for it (its offsets count the bytes of this response). Returns
// whether the connection may be kept.
template <class Stream>
bool write_file(Listener& l, Connection& c, Stream& stream, const FileReply& reply,
                const std::optional<std::string_view>& range, unsigned version, bool keep_alive) {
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
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    const RangeAnswer answer = fault.ignore_range ? RangeAnswer{WholeFile{}} : answer_range(range, file_size);
    if (std::holds_alternative<RangeNotSatisfiable>(answer)) {
        TextReply refusal = plain_text(416, "range not satisfiable");
        refusal.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file_size));
        return write_text(l, c, stream, refusal, version, keep_alive);
    }
    if (const auto* parts = std::get_if<ByteRanges>(&answer)) {
        return write_file_parts(l, c, stream, reply, file.fd, file_size, parts->parts, fault, version, keep_alive);
    }
    http::response<http::empty_body> res;
    res.version(version);
    res.result(http::status::ok);
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, "application/octet-stream");
    res.set(http::field::accept_ranges, "bytes");
    std::uint64_t size = file_size;
    if (const auto* part = std::get_if<ByteRange>(&answer)) {
        res.result(http::status::partial_content);
        res.set(http::field::content_range, "bytes " + std::to_string(part->first) + "-" + std::to_string(part->last) +
                                                "/" + std::to_string(file_size));
        size = part->last - part->first + 1;
        if (::lseek(file.fd, static_cast<off_t>(part->first), SEEK_SET) < 0) return false;
    }
    for (const auto& [name, value] : reply.headers) res.insert(name, value);
    if (!fault.content_encoding.empty()) res.set(http::field::content_encoding, fault.content_encoding);
    // Without a declared length an HTTP/1.0 body ends with the connection.
    const bool chunked = fault.chunked && version >= 11;
    if (fault.chunked) {
        res.chunked(chunked);
        keep_alive = keep_alive && chunked;
    } else {
        res.content_length(size);
    }
    res.keep_alive(keep_alive);
    if (!write_head(l, c, stream, res)) return false;

    if (!stream_file_body(l, c, stream, file.fd, size, fault, chunked)) return false;
    (reply.chunk_index ? l.server.sent_index_bytes : l.server.sent_file_bytes) += size;
    return keep_alive;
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

// A request read whole, head and body.
struct ReadRequest {
    HttpRequest request;
    http::request<http::string_body> message;
    std::string path;
};

// How reading a request ended: with a request to answer, with a refusal already answered on a
// connection that stays open, or with the connection to close.
enum class ReadEnd { Request, Refused, Closed };

// The refusal of a request decided from its head alone: the head's size, its framing, the
// route's session and version checks, and the body's size against the route's limit.
template <class Parser>
std::optional<TextReply> refuse_head(Listener& l, const Parser& parser, std::size_t head_size,
                                     const HttpRequest& request, std::uint64_t limit) {
    // The parser's own limit applies to each piece it is given, not to the whole head.
    if (head_size > kHeaderLimit) return plain_text(431, "request header fields too large");
    if (auto refusal = framing_refusal(parser)) return refusal;
    if (auto refusal = refuse_before_body(l.server, request)) return refusal;
    if (parser.content_length().value_or(0) > limit) return plain_text(413, "request body too large");
    return std::nullopt;
}

// Reads the next request: waits for its first byte, reads the head, answers a refusal before
// any body byte is read, then reads the body within the route's limit.
template <class Stream>
ReadEnd read_request(Listener& l, Connection& c, Stream& stream, beast::flat_buffer& buffer, const std::string& peer,
                     ReadRequest& out) {
    beast::error_code ec;
    if (buffer.size() == 0) {
        arm(c, idle_limit(l));
        const std::size_t n = stream.read_some(buffer.prepare(4096), ec);
        if (ec) return ReadEnd::Closed;
        buffer.commit(n);
    }
    // From the first byte on, the whole request must arrive within the request limit.
    arm(c, request_limit(l));
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // checked per route
    const std::size_t head_size = http::read_header(stream, buffer, parser, ec);
    if (ec) {
        refuse_malformed(l, c, stream, ec);
        return ReadEnd::Closed;
    }
    out.request = to_request(parser.get(), peer);
    out.path = std::string(split_target(out.request.target).path);
    const bool body_unread = !parser.is_done();
    const std::uint64_t limit = body_limit(l.server, out.request);
    if (const auto refusal = refuse_head(l, parser, head_size, out.request, limit)) {
        const HttpRequest& request = out.request;
        record_request(l.server.faults, LoggedRequest{request.method, request.target, request.headers, {}});
        log_line(request.method + " " + out.path + " " + std::to_string(refusal->status));
        if (write_text(l, c, stream, *refusal, parser.get().version(), parser.get().keep_alive() && !body_unread)) {
            return ReadEnd::Refused;
        }
        if (body_unread) linger(l, c, stream);
        return ReadEnd::Closed;
    }
    if (body_unread) {
        parser.body_limit(limit);
        if (expects_continue(parser.get())) {
            static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!write_all(l, c, stream, kContinue.data(), kContinue.size())) return ReadEnd::Closed;
            arm(c, request_limit(l));
        }
        http::read(stream, buffer, parser, ec);
        if (ec) {
            refuse_malformed(l, c, stream, ec);
            return ReadEnd::Closed;
        }
    }
    disarm(c);
    out.message = parser.release();
    out.request.body = std::move(out.message.body());
    return ReadEnd::Request;
}

// How answering a request ended.
enum class AnswerEnd { KeepOpen, Close, Upgraded };

// Hands an upgrade on the live socket's path to the live connection, once its handshake is
// decided.
template <class Stream>
AnswerEnd upgrade_to_live(Listener& l, Connection& c, Stream& stream, ReadRequest& read) {
    // Checked before the handshake is decided, so that a broken one does not use up an armed
    // handshake fault.
    auto decision = is_websocket_key(read.request.header("sec-websocket-key").value_or(""))
                        ? decide_handshake(l.server, read.request)
                        : plain_text(400, "invalid Sec-WebSocket-Key");
    if (const auto* refused = std::get_if<TextReply>(&decision)) {
        log_line("ws refused: " + std::to_string(refused->status));
        write_text(l, c, stream, *refused, read.message.version(), false);
        return AnswerEnd::Close;
    }
    let_go(l, c);
    start_live(l.server, std::move(stream), read.message, read.request, std::get<AcceptLive>(decision));
    return AnswerEnd::Upgraded;
}

// Answers a request read whole: the live socket's upgrade, or the route's text or file.
template <class Stream>
AnswerEnd answer_request(Listener& l, Connection& c, Stream& stream, ReadRequest& read) {
    const HttpRequest& request = read.request;
    record_request(l.server.faults, LoggedRequest{request.method, request.target, request.headers, request.body});
    if (websocket::is_upgrade(read.message) && read.path == server_paths::kLiveSocket) {
        return upgrade_to_live(l, c, stream, read);
    }
    const Reply reply = handle_http(l.server, request);
    bool keep = false;
    if (const auto* text = std::get_if<TextReply>(&reply)) {
        log_line(request.method + " " + read.path + " " + std::to_string(text->status));
        keep = write_text(l, c, stream, *text, read.message.version(), read.message.keep_alive());
    } else {
        const FileReply& file = std::get<FileReply>(reply);
        const bool zstd = std::any_of(file.headers.begin(), file.headers.end(),
                                      [](const auto& h) { return h.first == "Content-Encoding"; });
        log_line(request.method + " " + read.path + (zstd ? " (file, zstd)" : " (file)"));
        keep = write_file(l, c, stream, file, request.header("range"), read.message.version(),
                          read.message.keep_alive());
    }
    return keep ? AnswerEnd::KeepOpen : AnswerEnd::Close;
}

// Serves requests until the connection ends. Returns true when the stream went to a WebSocket
// (the caller must not close it).
template <class Stream>
bool serve_http(Listener& l, Connection& c, Stream& stream, const std::string& peer) {
    beast::flat_buffer buffer;
    for (;;) {
        ReadRequest read;
        switch (read_request(l, c, stream, buffer, peer, read)) {
            case ReadEnd::Closed: return false;
            case ReadEnd::Refused: continue;
            case ReadEnd::Request: break;
        }
        switch (answer_request(l, c, stream, read)) {
            case AnswerEnd::KeepOpen: break;
            case AnswerEnd::Close: return false;
            case AnswerEnd::Upgraded: return true;
        }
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

}  // namespace

void serve_connection(Listener& l, std::uint64_t id, std::shared_ptr<Connection> c,
                      tcp::socket socket) {
    block_stop_signals();
    serve_socket(l, *c, std::move(socket));
    std::lock_guard lock(l.mutex);
    l.finished.push_back(id);
}

}  // namespace brenmoor::devserver
