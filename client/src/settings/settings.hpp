// client.ini: the settings and session the client remembers between runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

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
};

// The one settings record of the process, shared by every thread. Whoever changes a field
// that client.ini holds saves the file while still holding the lock.
struct SharedSettings {
    std::mutex mutex;
    ClientSettings value;
};
using SettingsHandle = std::shared_ptr<SharedSettings>;

Result<ClientSettings> load_settings(const std::filesystem::path& path);
Status save_settings(const ClientSettings& settings);
std::string effective_server_url(const ClientSettings& settings);

}  // namespace brenmoor
