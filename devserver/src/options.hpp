// The server's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace brenmoor::devserver {

// What one HTTP connection may cost the server. Tests shorten the time-outs through the
// --*-timeout-ms options (devserver/README.md); they are left out of USAGE on purpose.
struct ConnectionLimits {
    std::uint64_t idle_timeout_ms = 30'000;     // waiting for the first byte of a request
    std::uint64_t request_timeout_ms = 20'000;  // from that byte until headers and body are in
    std::uint64_t write_timeout_ms = 60'000;    // a response write that makes no progress
    std::uint64_t max_connections = 128;        // HTTP connections served at once; more get 503
};

struct ServerOptions {
    std::filesystem::path data_dir;  // holds state.json
    std::string host = "127.0.0.1";
    std::uint16_t port = 8080;       // 0: any free port
    std::filesystem::path tls_cert;  // both set: HTTPS and WSS
    std::filesystem::path tls_key;
    std::string min_client_version;  // empty: every client version is accepted
    std::string server_version;      // the version a 426 names; default: min_client_version
    std::filesystem::path client_download;
    std::filesystem::path windows_client_download;  // set: served at /download/brenmoor.exe instead
    bool faults = false;             // control channel on stdin/stdout
    bool help = false;               // --help or -h: print the usage and exit 0
    std::filesystem::path work_dir;  // empty: a fresh folder under the temp directory
    std::filesystem::path content_store;  // set (with content_url): every build published there
    std::string content_url;              // the store's base URL, ending in "/"
    ConnectionLimits limits;
};

inline constexpr const char* kUsage =
    "usage: brenmoor-devserver --data DIR [--listen HOST:PORT] [--tls-cert PEM --tls-key PEM]\n"
    "                          [--min-client-version V] [--client-download FILE] [--faults]\n"
    "                          [--windows-client-download FILE] [--work DIR] [--server-version V]\n"
    "                          [--content-store DIR --content-url URL]\n"
    "       brenmoor-devserver --help\n";

// "localhost" and loopback addresses (127.0.0.0/8, also written ::ffff:127.x.x.x, and ::1). Any
// other host may be reachable from other machines, which the login page would let in as any user.
bool is_loopback_host(const std::string& host);

// `args` without the program name.
Result<ServerOptions> parse_options(const std::vector<std::string>& args);

}  // namespace brenmoor::devserver
