// What the server knows, and its file DIR/state.json (format: devserver/README.md).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "lib/json.hpp"
#include "lib/records.hpp"
#include "release_fixture.hpp"

namespace brenmoor::devserver {

struct StoredPlaytest {
    std::string slug;
    PlaytestState state = PlaytestState::Closed;
    std::uint64_t timestamp = 0;
    BuildStatus build = BuildStatus::Building;
    std::optional<std::string> error;  // the last build error
    PlaytestSettings settings;
    // BLAKE3 over the last build's manifests (empty: none yet, or it failed), so that a restart
    // whose start-up build finds the same files keeps the time stamp.
    std::string fingerprint;
};

struct StoredUser {
    std::uint64_t discord_id = 0;
    std::string username;
    std::optional<std::string> role;    // none: no playtest role
    bool banned = false;
    bool super_admin = false;
    std::optional<std::string> denied;  // why the user may not use the service now
    std::string ip;
    std::uint64_t first_seen = 0;
    std::uint64_t last_seen = 0;
};

// Only the SHA-256 of a token is kept, in memory and on disk.
struct StoredSession {
    std::string token_sha256;
    std::uint64_t discord_id = 0;
};

struct StoredGuild {
    DiscordRef guild;
    std::vector<DiscordRef> roles;
    std::vector<DiscordRef> channels;
};

struct StoredDiscord {
    DiscordSettings settings;
    std::uint64_t super_admin_id = 0;
    std::vector<StoredGuild> guilds;
};

struct Launch {
    std::string slug;
    std::uint64_t discord_id = 0;
    std::uint64_t time = 0;
};

struct ServerState {
    std::vector<StoredPlaytest> playtests;
    std::vector<StoredUser> users;
    std::vector<StoredSession> sessions;
    StoredDiscord discord;
    std::vector<ReleaseFixture> releases;  // asset files held as absolute paths
    std::vector<Launch> launches;
};

// Asset paths are resolved against `data_dir`; an asset without "size" takes its file's size.
Result<ServerState> decode_state(const Json& json, const std::filesystem::path& data_dir);
// Asset paths are written relative to `data_dir` again; sessions as "token_sha256".
Json encode_state(const ServerState& state, const std::filesystem::path& data_dir);
// One playtest's record as encode_state writes it.
Json encode_playtest(const StoredPlaytest& playtest);
Json encode_user(const StoredUser& user);
Json encode_session(const StoredSession& session);

Result<ServerState> load_state(const std::filesystem::path& data_dir);
// Writes DIR/state.json through a temporary file beside it and a rename.
Status save_state(const ServerState& state, const std::filesystem::path& data_dir);

std::uint64_t unix_now();

}  // namespace brenmoor::devserver
