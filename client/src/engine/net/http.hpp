// Requests to the server: URL and headers from the shared settings, synchronous sending from
// any thread, and the sorting of outcomes into success, server rejection and transport failure.
//
//   HttpContext http = *make_http_context(settings);
//   auto reply = send_and_read(http, build_request(http, HttpMethod::Get, "/api/admin/releases"));
//   if (!reply) return reply.error();      // "403 Forbidden: ..." or the transport's message
//   auto releases = decode_json<std::vector<ReleaseInfo>>(reply->url, reply->body);
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/json_fast.hpp"
#include "lib/strings.hpp"  // lossy_utf8, used on every body read as text
#include "net/rate_limit.hpp"
#include "settings/settings.hpp"

namespace brenmoor {

struct HttpLimits {
    // TCP and TLS connection set-up.
    std::chrono::milliseconds connect{10'000};
    // From the request being sent until the status line and headers have arrived.
    std::chrono::milliseconds response_headers{30'000};
    // Reading a whole body as text, after the headers.
    std::chrono::milliseconds body_read{30'000};
    // The longest wait for the next piece of a streamed body.
    std::chrono::milliseconds stream_read{30'000};
    // A body read as a whole: a successful reply larger than this fails (a manifest of a million
    // files is about 150 MB); a rejection's body is cut to its first `max_error_body` bytes.
    std::size_t max_body = std::size_t{256} << 20;
    std::size_t max_error_body = std::size_t{64} << 10;
};

struct HttpOptions {
    // A PEM file of certificate authorities trusted in addition to the system's roots. Only
    // tests set it.
    std::filesystem::path extra_ca_file;
    HttpLimits limits;
};

// The process's HTTP client: connection, DNS and TLS session caches shared by every thread.
struct HttpClient;

// Shared settings, HTTP client and download limit; copies share all three.
struct HttpContext {
    SettingsHandle settings;
    std::shared_ptr<HttpClient> client;
    // Paces every streamed body (the downloads); none: no limit.
    std::shared_ptr<RateLimit> download_limit = {};
};

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Sets the shared download limit in bytes per second (0: none); running downloads follow at once.
void set_download_limit(const HttpContext& context, std::uint64_t bytes_per_second);

// Fails only when the HTTP library cannot be set up or the extra CA file cannot be read.
Result<std::shared_ptr<HttpClient>> make_http_client(const HttpOptions& options = {});
// The download limit starts at the settings' download_limit.
Result<HttpContext> make_http_context(SettingsHandle settings, const HttpOptions& options = {});

enum class HttpMethod { Get, Post };

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;
    // Offers the encodings this HTTP library decodes (content_encodings()); the body then
    // arrives decoded. Only for a whole body: a range is of the resource's own bytes.
    bool accept_compressed = false;
};

// "zstd, br, gzip", or those of them this HTTP library decodes.
const std::string& content_encodings();

// URL = effective server URL + path; "X-Client-Version" always; "Authorization: Bearer {token}"
// only when a session token is stored. The settings lock is held only while copying.
HttpRequest build_request(const HttpContext& context, HttpMethod method, std::string_view path);

// Sets the body and "content-type: application/json".
void set_json_body(HttpRequest& request, std::string json_text);

template <class T>
HttpRequest with_json_body(HttpRequest request, const T& record) {
    set_json_body(request, encode_text(record));
    return request;
}

struct HttpResponse {
    std::string url;                   // the request URL
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;   // names in lower case, values trimmed
    std::string body;                  // raw bytes

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

// Any status is a response; only a failure to send or read is an error. A header value that
// cannot be carried (a session token with a line break, ...) fails before anything is sent:
// "session token is not a valid header: ..." (see backend/session_token.hpp).
Result<HttpResponse> send(const HttpContext& context, const HttpRequest& request);

struct HttpText {
    std::string url;
    std::string body;  // UTF-8, undecodable bytes replaced by U+FFFD
    std::vector<HttpHeader> headers = {};  // names in lower case, values trimmed

    std::optional<std::string> header(std::string_view name) const;
};

// 2xx: the body as text. Other statuses: an HttpStatusError. Failures to send or read: the
// transport's error, unchanged.
Result<HttpText> send_and_read(const HttpContext& context, const HttpRequest& request);

// The status and headers of a 2xx reply whose body is being streamed.
struct StreamHead {
    std::string url;
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;
    std::optional<std::uint64_t> content_length;

    std::optional<std::string> header(std::string_view name) const;
};

struct StreamSink {
    // Called once, before the first chunk (also when the body is empty).
    std::function<Status(const StreamHead&)> on_head;
    // Called for every piece of the body as it arrives.
    std::function<Status(std::string_view chunk)> on_chunk;
    // A stop request ends the transfer at once, also while no data flows: "stopped".
    std::stop_token stop;
};

// 2xx: the head and then the body piece by piece go to the sink; returns the URL once the
// body is complete. An error from the sink stops the transfer and is returned unchanged.
// Other statuses: the body is read as text (empty if reading fails) and an HttpStatusError
// returned; the sink sees nothing. Each wait for the next piece is limited on its own.
Result<std::string> send_streaming(const HttpContext& context, const HttpRequest& request,
                                   const StreamSink& sink);

// The error of a transfer whose status line and headers could not be read.
inline constexpr std::string_view kNoHeadText = "the server's reply has no readable status line and headers";

// "403 Forbidden", "426 Upgrade Required", "599 <unknown status code>".
std::string status_line(std::uint16_t code);
// The standard reason phrase, or none for a code without one.
std::optional<std::string_view> reason_phrase(std::uint16_t code);

// A server rejection: text "{status_line}: {body}", with `http` = {code, body}.
Error http_status_error(std::uint16_t code, std::string body);

// The record, or the decoder's error under "decoding the response from {url}". A manifest
// reply (about 120 bytes per file of the playtest) goes through the fast reader.
template <class T>
Result<T> decode_json(std::string_view url, const std::string& body) {
    const std::string where = "decoding the response from " + std::string(url);
    if constexpr (std::is_same_v<T, ManifestResponse>) {
        return context(decode_manifest_response_text(body), where);
    } else {
        return context(decode_text<T>(body), where);
    }
}

}  // namespace brenmoor
