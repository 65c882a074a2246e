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

    bool operator==(const ClientSettings&) const = default;
};

// The one settings record of the process, shared by every thread. Whoever changes a field
// that client.ini holds saves the file while still holding the lock.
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

}  // namespace brenmoor
