// Runs the real development server as a child process for integration tests, and makes the
// throw-away certificates and data folders those tests need.
//
//   ScratchDir dir = make_temp_dir("mytest");
//   write_state(dir.path, minimal_records());   // fixture.hpp
//   DevServerOptions options;
//   options.data_dir = dir.path;
//   Result<DevServer> server = start_devserver(options);
//   ... talk to server->url (e.g. "http://127.0.0.1:40123") ...
//   fault(*server, {{"cmd", "requests"}});   // the request log
//
// The server is stopped (SIGTERM, then SIGKILL if needed) when the DevServer is destroyed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "scratch_dir.hpp"
#include "lib/error.hpp"

namespace brenmoor::harness {

using Json = nlohmann::ordered_json;

// A fresh, empty folder named "{prefix}-{random}" under the system temp directory.
ScratchDir make_temp_dir(const std::string& prefix);

// A throw-away certificate authority and a server certificate for 127.0.0.1, ::1 and
// localhost signed by it (PEM files). Clients trust `ca_cert`.
struct TestCerts {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};

// Runs the `openssl` command to make the certificates inside `dir` (which must exist).
Result<TestCerts> make_test_certs(const std::filesystem::path& dir);

struct DevServerOptions {
    std::filesystem::path data_dir;                 // holds state.json (see write_state)
    std::optional<TestCerts> tls;                   // set: HTTPS/WSS
    std::string min_client_version;                 // empty: no version check
    std::filesystem::path client_download;          // empty: no client download
    bool faults = true;                             // the control channel on stdin/stdout
    std::vector<std::string> extra_args;
};

// A running server. Move-only; destroying it stops the process.
struct DevServer {
    pid_t pid = -1;
    std::string url;  // "http://127.0.0.1:{port}" or "https://127.0.0.1:{port}", no slash
    std::uint16_t port = 0;
    int control_fd = -1;   // the server's stdin
    int answers_fd = -1;   // the server's stdout
    std::string pending;   // bytes read from answers_fd that do not form a whole line yet

    DevServer() = default;
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;
    DevServer(DevServer&& other) noexcept;
    DevServer& operator=(DevServer&& other) noexcept;
    ~DevServer();
};

// Starts the server binary on 127.0.0.1 with port 0 and waits for its "listening on" line.
Result<DevServer> start_devserver(const DevServerOptions& options);

// Sends SIGTERM and waits for the process; returns its exit status as waitpid reports it
// (use WIFEXITED/WEXITSTATUS). The handle is empty afterwards.
Result<int> stop_devserver(DevServer& server);

// Closes the control channel (the server's stdin), which ends a server in fault mode, and
// waits for the process like stop_devserver.
Result<int> close_control_channel(DevServer& server);

// Sends one command on the control channel (server started with faults) and returns the
// server's one-line JSON answer. See devserver/README.md for the commands.
Result<Json> fault(DevServer& server, const Json& command);

// The request log: {"method","target","headers":{lower-case name: value},"body"} per request,
// oldest first. `clear` empties the log afterwards.
Result<Json> request_log(DevServer& server, bool clear = false);

// Writes `bytes` to {dir}/{relative} (creating folders).
Status write_file(const std::filesystem::path& dir, const std::string& relative,
                  const std::string& bytes);

// One entry of a fixture archive: a file with its bytes, or a link to `link_to`.
struct ArchiveEntry {
    std::string name;
    std::string data;
    std::string link_to;
};

// Writes a .zip or .7z (by the name's ending) with exactly these entry names, unsafe ones
// included (archiving tools refuse to write those), for release asset fixtures.
Status write_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries);

}  // namespace brenmoor::harness
