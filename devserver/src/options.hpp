// The server's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace brenmoor::devserver {

struct ServerOptions {
    std::filesystem::path data_dir;  // holds state.json
    std::string host = "127.0.0.1";
    std::uint16_t port = 8080;       // 0: any free port
    std::filesystem::path tls_cert;  // both set: HTTPS and WSS
    std::filesystem::path tls_key;
    std::string min_client_version;  // empty: every client version is accepted
    std::filesystem::path client_download;
    bool faults = false;             // control channel on stdin/stdout
    std::filesystem::path work_dir;  // empty: a fresh folder under the temp directory
};

inline constexpr const char* USAGE =
    "usage: brenmoor-devserver --data DIR [--listen HOST:PORT] [--tls-cert PEM --tls-key PEM]\n"
    "                          [--min-client-version V] [--client-download FILE] [--faults]\n"
    "                          [--work DIR]\n";

// `args` without the program name.
Result<ServerOptions> parse_options(const std::vector<std::string>& args);

}  // namespace brenmoor::devserver
