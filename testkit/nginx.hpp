// nginx run as a child process for the delivery tests: a content host (static files with ranges)
// or an office cache (a caching reverse proxy), on a port of its own, logging every request with
// the headers a content host must never see.
//
//   Result<Nginx> host = start_nginx({dir.path / "nginx", static_host(store)});
//   ... the client fetches host->url + "ab/ab12..." ...
//   access_log(*host)   // "GET /ab/ab12... 200 range=- auth=- cookie=- cache=- bytes=1234"
//
// The port is taken race-free: this process binds a listening socket to port 0 and nginx inherits
// it (nginx's own way of taking over sockets, the NGINX variable of its binary upgrade).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace brenmoor::harness {

struct NginxOptions {
    std::filesystem::path dir;  // its prefix: configuration, logs, cache and temporary files (created)
    std::string server;         // the server block's directives, after its listen line
    std::string http = {};      // directives of the http block before the server block
    // Both set: it speaks HTTPS with that certificate (PEM files).
    std::filesystem::path tls_certificate = {};
    std::filesystem::path tls_key = {};

    bool tls() const { return !tls_certificate.empty() && !tls_key.empty(); }
};

struct Nginx {
    pid_t pid = -1;
    std::uint16_t port = 0;
    std::string url;  // "http://127.0.0.1:{port}/", or https
    std::filesystem::path dir;

    Nginx() = default;
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;
    Nginx(Nginx&& other) noexcept;
    Nginx& operator=(Nginx&& other) noexcept;
    ~Nginx();
};

// A socket listening on 127.0.0.1 at a port the system chose, for an nginx to take over: known
// before nginx starts, so that a dev server can be told the URL of the cache in front of it.
struct ReservedPort {
    int fd = -1;
    std::uint16_t port = 0;

    ReservedPort() = default;
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;
    ReservedPort(ReservedPort&& other) noexcept;
    ReservedPort& operator=(ReservedPort&& other) noexcept;
    ~ReservedPort();

    std::string url(bool tls = false) const {
        return (tls ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port) + "/";
    }
};
Result<ReservedPort> reserve_port();

// Checks the configuration (nginx -t), starts nginx in the foreground on `port` (a fresh one
// without it) and waits until it answers (an error when it does not within 30 s).
Result<Nginx> start_nginx(const NginxOptions& options, ReservedPort port);
Result<Nginx> start_nginx(const NginxOptions& options);
// The same in this process's place (for brenmoor-nginx): returns only when nginx cannot be run.
Status exec_nginx(const NginxOptions& options, ReservedPort port);
// Stops it (SIGTERM, then SIGKILL) and waits for it.
void stop_nginx(Nginx& nginx);

// A content host serving the folder `root` as static files, ranges included, and an object's
// compressed siblings ({name}.br, {name}.gz: gzip_static, brotli_static where Debian's module is
// installed) to a request that accepts them.
std::string static_host(const std::filesystem::path& root);
// An office cache in front of `upstream` ("http://127.0.0.1:{port}/content/"): every object
// cached on its first request, ranges through the slice module in pieces of `slice`, so that a
// range asked for by many clients is fetched from the upstream once. Needs cache_zone() in the
// http block.
std::string office_cache(const std::string& upstream, const std::string& slice = "1m");
std::string cache_zone(const std::filesystem::path& dir);
// A plain proxy in front of `upstream`: nothing cached or buffered, so that what the upstream does
// (a stall, a wrong range) reaches the client as it is.
std::string pass_through(const std::string& upstream);

// The requests nginx logged, oldest first, one line each:
// "{method} {uri} {status} range={Range} auth={Authorization} cookie={Cookie} cache={status} bytes={sent}"
// ("-" for a header that was not sent).
std::vector<std::string> access_log(const Nginx& nginx);

}  // namespace brenmoor::harness
