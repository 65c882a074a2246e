// Self-update: download the current client from the server, verify it against the BLAKE3 hash the
// server sends with it, swap it in place of the running executable and start it with the same
// arguments; and, at the next start, remove what the swap left beside the executable.
//
//   clean_update_leftovers();                            // first thing at start-up
//   Status failed = run_self_update(http, status, key);  // returns only on failure
//
// A build that carries the team's public key (worker/update_signature.hpp) installs only what
// the team signed; a build without one checks the hash alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "net/api_paths.hpp"
#include "net/http.hpp"
#include "worker/update_signature.hpp"

namespace brenmoor {

// The window client's file name, the program the server's client download replaces.
#ifdef _WIN32
inline constexpr std::string_view kClientExecutableName = "brenmoor.exe";
#else
inline constexpr std::string_view kClientExecutableName = "brenmoor";
#endif

// Receives the update's status lines.
using UpdateStatusSink = std::function<void(std::string text)>;

// The files of an update, all beside the running executable. For "app.exe": the new file
// "app.new.exe", the download "app.new.exe.ptdl", the set-aside old file "app.old.exe".
struct UpdatePaths {
    std::filesystem::path running;
    std::filesystem::path fresh;
    std::filesystem::path download;
    std::filesystem::path old;
};
UpdatePaths update_paths(const std::filesystem::path& running);

// ---- Decisions, free of input and output ----

// The expected hash: the "x-blake3" header's text, unchanged. Fails with "the server sent no
// checksum with the client download" when the header is missing or holds a byte that is neither
// visible ASCII nor a tab.
Result<std::string> expected_hash(const std::optional<std::string>& header);

// Progress of a download, reported once per whole MiB.
struct UpdateProgress {
    std::optional<std::uint64_t> total;         // none when the server declared no (or a zero) length
    std::uint64_t done = 0;
    std::optional<std::uint64_t> reported_mib;  // none before the first chunk
};
UpdateProgress start_progress(std::optional<std::uint64_t> declared_length);
// Counts a chunk; returns the status line to send when the whole MiB count moved since the last
// report: "Downloading update — {done} / {total}", or "Downloading update — {done}" without a
// length.
std::optional<std::string> advance_progress(UpdateProgress& progress, std::uint64_t chunk_size);

// ---- Steps ----

// Downloads the client verified (sync/verified_download.hpp) through `paths.download` into
// `paths.fresh`, sending progress lines, and gives it the running executable's permissions.
// Returns the number of bytes. A missing checksum fails before any file is touched; a hash
// mismatch removes the download.
Result<std::uint64_t> download_update(const HttpContext& http, const UpdateStatusSink& status, const UpdatePaths& paths);
// The same, with the digest the download was verified by.
Result<DownloadedUpdate> download_update_verified(const HttpContext& http, const UpdateStatusSink& status,
                                                  const UpdatePaths& paths);

// With a key: fetches the download's signed release statement from the server (at most
// kMaxSignedStatementSize bytes) and checks it against the download as it arrived
// (check_update_statement); the new file is removed when the check fails. Without a key: Ok.
Status check_signed_download(const HttpContext& http, const std::optional<UpdateKey>& key, const UpdatePaths& paths,
                             const DownloadedUpdate& download);

// The download and, with a key, its signature check: what every front end installs.
Result<std::uint64_t> download_signed_update(const HttpContext& http, const UpdateStatusSink& status,
                                             const UpdatePaths& paths, const std::optional<UpdateKey>& key);

// Moves the running executable to `paths.old` and the new file into its place; when the second
// rename fails the first is undone where possible. Errors: "moving the running executable
// aside: …", "installing the downloaded executable: …".
Status swap_in_update(const UpdatePaths& paths);

// Starts the executable at `program` with this process's arguments (all but the first), working
// directory and environment, then ends this process at once with status 0. Returns only when
// the start failed: "starting the updated executable: …".
Status restart_as(const std::filesystem::path& program);

// Swaps `fresh` in place of the running executable and restarts; returns only on failure.
Status install_and_restart(const std::filesystem::path& fresh);

// The whole update: "Downloading update…", the download, "Update downloaded, restarting…",
// install and restart. Returns only on failure, with the error chain to report.
Status run_self_update(const HttpContext& http, const UpdateStatusSink& status, const std::optional<UpdateKey>& key);

// Removes the new file and the old executable beside `running`. The old one may still be held by
// the process that is ending: up to ten tries, `pause` apart. Failures are silent.
void clean_update_leftovers_beside(const std::filesystem::path& running,
                                   std::chrono::milliseconds pause = std::chrono::milliseconds(200));
// The same beside the running executable; for start-up, before client.ini is read.
void clean_update_leftovers();

// This process's arguments as UTF-8, the program first, as the operating system holds them.
std::vector<std::string> own_command_line();

}  // namespace brenmoor
