// A client folder and the dev server it talks to, as the window and command-line tests set them
// up: the server's state written and every playtest built before the client starts.
//
//   auto server = testing_support::serve_state(dir / "server", state);
//   ASSERT_TRUE(testing_support::point_client_folder(dir / "client", server->url, "guest-token").ok());
#pragma once

#include <filesystem>
#include <string>

#include "harness.hpp"

namespace brenmoor::testing_support {

// Writes `state` into `data`, starts the dev server on it and waits until every playtest is
// built (its build state is then ready or failed).
inline Result<harness::DevServer> serve_state(const std::filesystem::path& data, const harness::ServerState& state,
                                               harness::DevServerOptions options = {}) {
    if (Status written = harness::write_state(data, state); !written) return written.error();
    options.data_dir = data;
    auto server = harness::start_devserver(options);
    if (!server) return server.error();
    auto built = harness::fault(*server, {{"cmd", "wait_builds"}});
    if (!built) return built.error();
    return std::move(*server);
}

// A client.ini in `folder` that names the server and, unless empty, holds the session `token`.
inline Status point_client_folder(const std::filesystem::path& folder, const std::string& server_url,
                                  const std::string& token) {
    std::string ini = "[client]\nserver_url=" + server_url + "\n";
    if (!token.empty()) ini += "session_token=" + token + "\n";
    return harness::write_file(folder, "client.ini", ini);
}

}  // namespace brenmoor::testing_support
