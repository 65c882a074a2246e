#include "net/http.hpp"

#include <array>
#include <cstddef>
#include <mutex>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "build_info.hpp"
#include "lib/strings.hpp"
#include "lib/text.hpp"
#include "net/session_token.hpp"
#include "net/tls_setup.hpp"

namespace brenmoor {

// libcurl cannot share one connection cache between threads that transfer at the same time,
// so only DNS answers and TLS sessions live in the share. Open connections stay with the easy
// handle that made them; idle handles wait here for the next request, so a thread that sends
// several requests reuses a connection while no handle is ever used by two threads at once.
struct HttpClient {
    CURLSH* share = nullptr;
    std::array<std::mutex, static_cast<std::size_t>(CURL_LOCK_DATA_LAST)> locks;
    HttpLimits limits;
    std::vector<X509*> extra_cas;
    std::mutex idle_mutex;
    std::vector<CURL*> idle;

    HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient() {
        // Handles first: a share that handles still use cannot be released.
        for (CURL* easy : idle) curl_easy_cleanup(easy);
        if (share) curl_share_cleanup(share);
        for (X509* cert : extra_cas) X509_free(cert);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// ---- Share handle and certificates ----

std::mutex& share_lock(HttpClient& client, curl_lock_data data) {
    auto index = static_cast<std::size_t>(data);
    if (index >= client.locks.size()) index = 0;
    return client.locks[index];
}

void lock_shared_data(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    share_lock(*static_cast<HttpClient*>(user), data).lock();
}

void unlock_shared_data(CURL*, curl_lock_data data, void* user) {
    share_lock(*static_cast<HttpClient*>(user), data).unlock();
}

Status init_curl_once() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] {
        init_openssl_without_config();
        code = curl_global_init(CURL_GLOBAL_DEFAULT);
    });
    if (code != CURLE_OK) return make_error(curl_easy_strerror(code));
    return Ok{};
}

Result<std::vector<X509*>> read_pem_certificates(const std::filesystem::path& path) {
    const std::string name = path.string();
    BIO* bio = BIO_new_file(name.c_str(), "r");
    if (!bio) {
        ERR_clear_error();
        return make_error("reading the CA file " + name + ": cannot open it");
    }
    std::vector<X509*> certs;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.push_back(cert);
    ERR_clear_error();
    BIO_free(bio);
    if (certs.empty()) return make_error("reading the CA file " + name + ": no certificate in it");
    return certs;
}

// Adds the extra authorities to the store that already holds the system's roots.
CURLcode add_extra_authorities(CURL*, void* ssl_ctx, void* user) {
    auto* client = static_cast<HttpClient*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (X509* cert : client->extra_cas) X509_STORE_add_cert(store, cert);
    ERR_clear_error();  // "already in the store" is fine
    return CURLE_OK;
}

// ---- Headers ----

std::optional<std::string> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    for (const auto& header : headers) {
        if (equals_ignoring_ascii_case(header.name, name)) return header.value;
    }
    return std::nullopt;
}

std::string duration_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

// ---- One transfer ----

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

enum class BodyMode { Whole, Stream };

struct Transfer {
    CURL* easy = nullptr;
    HttpLimits limits;
    BodyMode mode = BodyMode::Whole;
    const StreamSink* sink = nullptr;
    RateLimit* limit = nullptr;  // paces a streamed body
    std::string url;

    Clock::time_point started;
    Clock::time_point head_done;
    Clock::time_point last_data;
    bool in_head = false;        // between a status line and the blank line that ends its head
    bool head_complete = false;  // the final (non-1xx) head has ended
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;
    std::string body;
    bool to_sink = false;  // a 2xx reply while streaming
    bool head_delivered = false;

    std::optional<Error> sink_error;
    std::optional<std::string> abort_reason;
};

// The status of the head that just ended, as libcurl read it from the status line: whatever
// that line looked like ("http/1.1 200 OK", two spaces, no reason phrase), libcurl's reading is
// the one that counts.
std::uint16_t response_code(CURL* easy) {
    long code = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code < 0 || code > 999) return 0;
    return static_cast<std::uint16_t>(code);
}

// libcurl hands over every line of every head: first the status line (never judged here by its
// spelling), then the header fields, then the blank line that ends it. A 1xx head is followed by
// the final one; lines after the final head are trailers.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t total = size * count;
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (t.head_complete) return total;  // trailers after a chunked body
    if (!t.in_head) {
        // A new head begins (the first, or the final one after a 1xx): forget the previous one.
        t.in_head = true;
        t.status = 0;
        t.headers.clear();
        return total;
    }
    if (line.empty()) {
        t.in_head = false;
        const std::uint16_t code = response_code(t.easy);
        if (code >= 200) {
            t.status = code;
            t.head_complete = true;
            t.head_done = t.last_data = Clock::now();
            t.to_sink = t.mode == BodyMode::Stream && is_success(code);
        }
        return total;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty()) {
        t.headers.back().value += " ";
        t.headers.back().value += trim(line, spaces_and_tabs);
        return total;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return total;
    std::string name = ascii_lower(trim(line.substr(0, colon), spaces_and_tabs));
    t.headers.push_back({std::move(name), std::string(trim(line.substr(colon + 1), spaces_and_tabs))});
    return total;
}

StreamHead stream_head(const Transfer& t) {
    StreamHead head{t.url, t.status, t.headers, std::nullopt};
    if (auto length = find_header(t.headers, "content-length")) head.content_length = parse_u64(*length);
    return head;
}

bool deliver_head(Transfer& t) {
    if (t.head_delivered) return true;
    t.head_delivered = true;
    if (!t.sink->on_head) return true;
    Status status = t.sink->on_head(stream_head(t));
    if (!status) {
        t.sink_error = std::move(status.error());
        return false;
    }
    return true;
}

// A successful reply beyond the limit ends the transfer; a rejection's body is only cut, so the
// status is still reported.
size_t keep_body(Transfer& t, const char* data, size_t total) {
    const bool success = is_success(t.status);
    const std::size_t limit = success ? t.limits.max_body : t.limits.max_error_body;
    const std::size_t room = limit - std::min(limit, t.body.size());
    if (success && total > room) {
        t.abort_reason = "the response body is larger than " + size_text(limit);
        return 0;
    }
    t.body.append(data, std::min(total, room));
    return total;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t total = size * count;
    if (total == 0) return 0;
    t.last_data = Clock::now();
    if (!t.head_complete) {
        t.abort_reason = std::string(kNoHeadText);
        return 0;
    }
    if (!t.to_sink) return keep_body(t, data, total);
    if (!deliver_head(t)) return 0;
    if (t.sink->on_chunk) {
        Status status = t.sink->on_chunk(std::string_view(data, total));
        if (!status) {
            t.sink_error = std::move(status.error());
            return 0;
        }
    }
    if (t.limit != nullptr) pace_bytes(*t.limit, total, t.sink->stop);
    return total;
}

// Enforces the waits that libcurl has no option for. Called about once a second while idle.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.sink != nullptr && t.sink->stop.stop_requested()) {
        t.abort_reason = "stopped";
        return 1;
    }
    const auto now = Clock::now();
    if (!t.head_complete) {
        curl_off_t sent_after_us = 0;
        curl_easy_getinfo(t.easy, CURLINFO_PRETRANSFER_TIME_T, &sent_after_us);
        if (sent_after_us <= 0) return 0;  // still connecting: the connect limit applies
        const auto sent = t.started + std::chrono::microseconds(sent_after_us);
        if (now - sent > t.limits.response_headers) {
            t.abort_reason = "timed out after " + duration_text(t.limits.response_headers) +
                             " waiting for the response headers";
            return 1;
        }
        return 0;
    }
    if (t.to_sink) {
        if (now - t.last_data > t.limits.stream_read) {
            t.abort_reason = "timed out after " + duration_text(t.limits.stream_read) +
                             " waiting for more of the response body";
            return 1;
        }
        return 0;
    }
    if (now - t.head_done > t.limits.body_read) {
        t.abort_reason =
            "timed out after " + duration_text(t.limits.body_read) + " reading the response body";
        return 1;
    }
    return 0;
}

// Enough idle handles for the download threads, the worker and a login thread.
constexpr std::size_t kMaxIdleHandles = 8;

// An easy handle taken from the client's idle ones (or a new one) for one transfer; it goes back,
// with every option cleared but its open connections kept, when the transfer is over.
class PooledEasy {
public:
    explicit PooledEasy(HttpClient& client) : client_(client) {
        {
            std::lock_guard lock(client.idle_mutex);
            if (!client.idle.empty()) {
                easy_ = client.idle.back();
                client.idle.pop_back();
            }
        }
        if (!easy_) easy_ = curl_easy_init();
    }
    PooledEasy(const PooledEasy&) = delete;
    PooledEasy& operator=(const PooledEasy&) = delete;
    ~PooledEasy() {
        if (!easy_) return;
        curl_easy_reset(easy_);
        {
            std::lock_guard lock(client_.idle_mutex);
            if (client_.idle.size() < kMaxIdleHandles) {
                client_.idle.push_back(easy_);
                return;
            }
        }
        curl_easy_cleanup(easy_);
    }
    CURL* get() const { return easy_; }

private:
    HttpClient& client_;
    CURL* easy_ = nullptr;
};

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool has_header(const HttpRequest& request, std::string_view name) {
    for (const auto& header : request.headers) {
        if (equals_ignoring_ascii_case(header.name, name)) return true;
    }
    return false;
}

// Every request passes here before anything is sent: a header that cannot be carried as is
// would split into other headers. The Authorization value holds the session token, whose
// error must never show it.
Status check_header_values(const HttpRequest& request) {
    for (const auto& header : request.headers) {
        if (equals_ignoring_ascii_case(header.name, "authorization")) {
            if (Status token = check_session_token(header.value); !token) return token;
        } else if (const auto problem = header_value_problem(header.value)) {
            return make_error("header " + header.name + " is not valid: " + std::string(*problem));
        }
    }
    return Ok{};
}

// Runs the transfer to its end. Fails only when sending or reading fails (or the sink
// stops it); any status that arrives is left in `t` for the caller to judge.
Status run_transfer(const HttpContext& context, const HttpRequest& request, Transfer& t) {
    if (Status headers = check_header_values(request); !headers) return headers;
    HttpClient& client = *context.client;
    const PooledEasy easy(client);
    if (!easy.get()) return make_error("could not create an HTTP transfer");
    CURL* h = easy.get();
    t.easy = h;
    t.url = request.url;
    t.limits = client.limits;

    curl_slist* raw_list = nullptr;
    auto append = [&](const std::string& line) {
        if (curl_slist* next = curl_slist_append(raw_list, line.c_str())) raw_list = next;
    };
    for (const auto& header : request.headers) append(header.name + ": " + header.value);
    // No "Expect: 100-continue" round trip, and no form content type on bodiless POSTs.
    append("Expect:");
    if (!has_header(request, "content-type")) append("Content-Type:");
    std::unique_ptr<curl_slist, ListDeleter> header_list(raw_list);

    char error_buffer[CURL_ERROR_SIZE] = {};
    static const char empty_body[] = "";

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SHARE, client.share);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.limits.connect.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    if (!client.extra_cas.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_authorities);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &client);
    }
    if (request.accept_compressed && !content_encodings().empty()) {
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, content_encodings().c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Bodies arrive in pieces of up to 64 KiB: four times fewer calls than the default for
    // large downloads, and still the size a streamed piece may have at most.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (request.method == HttpMethod::Post) {
        const std::string* body = request.body ? &*request.body : nullptr;
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->data() : empty_body);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body ? body->size() : 0));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    t.started = Clock::now();
    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) {
        if (!t.head_complete) return make_error(std::string(kNoHeadText));
        if (t.to_sink && !deliver_head(t)) return std::move(*t.sink_error);
        return Ok{};
    }
    if (t.sink_error) return std::move(*t.sink_error);
    if (t.abort_reason) return make_error(*t.abort_reason);
    if (error_buffer[0] != '\0') return make_error(error_buffer);
    return make_error(curl_easy_strerror(code));
}

}  // namespace

// ---- Client ----

Result<std::shared_ptr<HttpClient>> make_http_client(const HttpOptions& options) {
    if (Status init = init_curl_once(); !init) return init.error();
    auto client = std::make_shared<HttpClient>();
    client->limits = options.limits;
    if (!options.extra_ca_file.empty()) {
        auto certs = read_pem_certificates(options.extra_ca_file);
        if (!certs) return certs.error();
        client->extra_cas = std::move(*certs);
    }
    client->share = curl_share_init();
    if (!client->share) return make_error("could not create the shared HTTP state");
    curl_share_setopt(client->share, CURLSHOPT_LOCKFUNC, lock_shared_data);
    curl_share_setopt(client->share, CURLSHOPT_UNLOCKFUNC, unlock_shared_data);
    curl_share_setopt(client->share, CURLSHOPT_USERDATA, client.get());
    curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(client->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return client;
}

Result<HttpContext> make_http_context(SettingsHandle settings, const HttpOptions& options) {
    auto client = make_http_client(options);
    if (!client) return client.error();
    auto limit = std::make_shared<RateLimit>();
    set_rate_limit(*limit, read_settings(settings).download_limit);
    return HttpContext{std::move(settings), std::move(*client), std::move(limit)};
}

void set_download_limit(const HttpContext& context, std::uint64_t bytes_per_second) {
    if (context.download_limit) set_rate_limit(*context.download_limit, bytes_per_second);
}

// ---- Requests ----

HttpRequest build_request(const HttpContext& context, HttpMethod method, std::string_view path) {
    const ClientSettings settings = read_settings(context.settings);
    const std::string server = effective_server_url(settings);
    const std::string& token = settings.session_token;
    HttpRequest request;
    request.method = method;
    request.url = server + std::string(path);
    request.headers.push_back({"X-Client-Version", CLIENT_VERSION});
    if (!token.empty()) request.headers.push_back({"Authorization", "Bearer " + token});
    return request;
}

void set_json_body(HttpRequest& request, std::string json_text) {
    std::erase_if(request.headers,
                  [](const HttpHeader& header) { return equals_ignoring_ascii_case(header.name, "content-type"); });
    request.headers.push_back({"content-type", "application/json"});
    request.body = std::move(json_text);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    return find_header(headers, name);
}

std::optional<std::string> StreamHead::header(std::string_view name) const {
    return find_header(headers, name);
}

const std::string& content_encodings() {
    static const std::string encodings = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        std::vector<std::string> offered;
        if ((info->features & CURL_VERSION_ZSTD) != 0) offered.emplace_back("zstd");
        if ((info->features & CURL_VERSION_BROTLI) != 0) offered.emplace_back("br");
        if ((info->features & CURL_VERSION_LIBZ) != 0) offered.emplace_back("gzip");
        std::string text;
        for (const std::string& e : offered) text += (text.empty() ? "" : ", ") + e;
        return text;
    }();
    return encodings;
}

std::optional<std::string> HttpText::header(std::string_view name) const {
    return find_header(headers, name);
}

Result<HttpResponse> send(const HttpContext& context, const HttpRequest& request) {
    Transfer t;
    t.mode = BodyMode::Whole;
    if (Status sent = run_transfer(context, request, t); !sent) return sent.error();
    return HttpResponse{std::move(t.url), t.status, std::move(t.headers), std::move(t.body)};
}

Result<HttpText> send_and_read(const HttpContext& context, const HttpRequest& request) {
    auto response = send(context, request);
    if (!response) return response.error();
    if (!is_success(response->status)) return http_status_error(response->status, lossy_utf8(response->body));
    return HttpText{std::move(response->url), lossy_utf8(response->body), std::move(response->headers)};
}

Result<std::string> send_streaming(const HttpContext& context, const HttpRequest& request,
                                   const StreamSink& sink) {
    Transfer t;
    t.mode = BodyMode::Stream;
    t.sink = &sink;
    t.limit = context.download_limit.get();
    Status sent = run_transfer(context, request, t);
    if (t.head_complete && !is_success(t.status)) {
        // The rejection counts even when its body could not be read.
        return http_status_error(t.status, sent ? lossy_utf8(t.body) : std::string());
    }
    if (!sent) return sent.error();
    if (!is_success(t.status)) return http_status_error(t.status, lossy_utf8(t.body));
    return std::move(t.url);
}

// ---- Status texts ----

std::optional<std::string_view> reason_phrase(std::uint16_t code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return std::nullopt;
    }
}

std::string status_line(std::uint16_t code) {
    return std::to_string(code) + " " + std::string(reason_phrase(code).value_or("<unknown status code>"));
}

Error http_status_error(std::uint16_t code, std::string body) {
    std::string text = status_line(code) + ": " + body;
    return make_http_error(HttpStatus{code, std::move(body)}, std::move(text));
}

}  // namespace brenmoor
