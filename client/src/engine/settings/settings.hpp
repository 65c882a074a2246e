// client.ini: the settings and session the client remembers between runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace brenmoor {

struct ClientSettings {
    std::filesystem::path path = "client.ini";
    std::string session_token;
    std::string username;
    bool maximize = true;
    bool borderless = false;
    std::uint32_t width = 1920;
    std::uint32_t height = 1080;
    std::string server_url;
    std::string synced_playtest;
    // Written after the nine lines above, so that an older client reads the file as before.
    bool auto_sync = false;                 // sync a new build of the synced playtest unasked
    // Bytes per second shared by all downloads; 0: no limit. In client.ini in MiB/s: a whole
    // number as before, a decimal when it is not one ("0.5").
    std::uint64_t download_limit = 0;
    std::string synced_slug;                // the playtest of the last successful sync
    std::uint64_t synced_timestamp = 0;     // and its build's timestamp; 0: not known
    // Where playtests synced from now on get their folders; empty: "playtests" in the working
    // directory. Playtests synced earlier stay where they are until moved.
    std::string playtest_folder;

    bool operator==(const ClientSettings&) const = default;
};

// The one settings record of the process, shared by every thread. It is changed only through
// the functions below, which save client.ini while still holding the lock.
struct SharedSettings {
    std::mutex mutex;
    ClientSettings value;
};
using SettingsHandle = std::shared_ptr<SharedSettings>;

// Receives one diagnostic line (without its newline). The default writes it to standard error.
using DiagnosticSink = std::function<void(std::string_view line)>;

// Loads client.ini; a missing file is created with the defaults. Values that make no sense fall
// back to their defaults; a server_url that is ignored is reported to `diagnostics`.
Result<ClientSettings> load_settings(const std::filesystem::path& path);
Result<ClientSettings> load_settings(const std::filesystem::path& path, const DiagnosticSink& diagnostics);

// Rewrites the whole file at settings.path (through a temporary file beside it), with the session
// token in protected form.
Status save_settings(const ClientSettings& settings);

std::string effective_server_url(const ClientSettings& settings);

// ---- The shared record ----

// The record to share between threads, as start-up loaded it.
SettingsHandle share_settings(ClientSettings value);

// A copy, taken under the lock.
ClientSettings read_settings(const SettingsHandle& settings);

// Runs `change` under the lock; when it returns true (it changed something), saves client.ini
// before the lock is released and returns the save's outcome. The change stands in memory even
// when the file cannot be written.
Status change_settings(const SettingsHandle& settings, const std::function<bool(ClientSettings&)>& change);

// Stores the session token of a login and saves.
Status store_session_token(const SettingsHandle& settings, std::string token);

// Clears the stored token and saves, but only while the token still equals `refused` (a token
// stored by a login in the meantime is kept). A save failure is ignored.
void clear_token_if_unchanged(const SettingsHandle& settings, const std::string& refused);

}  // namespace brenmoor
