// The records exchanged with the server and the sync cache entry. Field order is the order on
// the wire. Reading and writing JSON: lib/json.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/enums.hpp"

namespace brenmoor {

// ---- Playtest settings and sources ----

// A folder on the server machine, copied into the playtest. Wire "type": "local".
struct LocalSource {
    std::string path;
    std::string mount;  // folder inside the playtest; empty is the root
    bool developers_only = false;
    bool wait_for_open = false;

    bool operator==(const LocalSource&) const = default;
};

// One asset of a GitHub release, optionally extracted. Wire "type": "github_release".
struct GithubReleaseSource {
    std::uint64_t release_id = 0;
    std::string release_tag;
    std::uint64_t asset_id = 0;
    std::string asset_name;
    std::string mount;
    bool extract = false;
    std::string root;    // folder inside the archive that becomes the mount point's content
    std::string filter;  // archive entries to extract, one pattern per line; blank: all
    bool developers_only = false;
    bool wait_for_open = false;

    bool operator==(const GithubReleaseSource&) const = default;
};

using SourceConfig = std::variant<LocalSource, GithubReleaseSource>;

struct PlaytestSettings {
    std::string name;
    std::vector<SourceConfig> sources;  // priority order: a later source wins a path
    std::vector<std::string> roles;     // roles the playtest is visible to
    std::string init;
    std::string init_admin;      // blank: same as init
    std::string init_developer;  // blank: same as init
    std::string command_line;
    std::string admin_command_line;      // blank: same as command_line
    std::string developer_command_line;  // blank: same as command_line
    std::string preserve;  // raw pattern text as typed
    std::string exclude;   // raw pattern text as typed

    bool operator==(const PlaytestSettings&) const = default;
};

// ---- Playtests ----

struct FileEntry {
    std::string path;    // relative, '/'-separated
    std::string blake3;  // 64 lower-case hex digits
    std::uint64_t size = 0;

    bool operator==(const FileEntry&) const = default;
};

struct PlaytestSummary {
    std::string slug;
    std::string name;
    PlaytestState state = PlaytestState::Closed;
    BuildStatus build = BuildStatus::Building;
    std::uint64_t timestamp = 0;

    bool operator==(const PlaytestSummary&) const = default;
};

struct PlaytestDetail {
    std::string slug;
    PlaytestState state = PlaytestState::Closed;
    BuildStatus build = BuildStatus::Building;
    std::uint64_t timestamp = 0;
    PlaytestSettings settings;
    std::optional<std::string> error;  // the last build error
    std::optional<std::vector<FileEntry>> files;  // none: no file list (not the same as empty)

    bool operator==(const PlaytestDetail&) const = default;
};

struct SourceProgress {
    std::string label;
    std::string stage;  // "downloading", "extracting", or another text
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;  // 0: unknown
    std::uint64_t files_done = 0;

    bool operator==(const SourceProgress&) const = default;
};

struct PlaytestProgress {
    std::string slug;
    BuildStatus build = BuildStatus::Building;
    std::string message;
    std::optional<std::string> error;
    std::vector<SourceProgress> sources;

    bool operator==(const PlaytestProgress&) const = default;
};

struct RoleManifest {
    std::string command_line;  // already chosen for the role
    std::vector<FileEntry> files;
    std::vector<std::string> preserve;  // split and normalised patterns

    bool operator==(const RoleManifest&) const = default;
};

struct ManifestResponse {
    std::string name;
    std::uint64_t timestamp = 0;
    RoleManifest manifest;

    bool operator==(const ManifestResponse&) const = default;
};

// ---- Users ----

struct UserSummary {
    std::uint64_t discord_id = 0;
    std::string username;
    std::optional<std::string> role;  // none: Unauthenticated
    bool banned = false;
    bool super_admin = false;
    bool logged_in = false;
    bool online = false;
    std::string ip;
    std::uint64_t first_seen = 0;  // 0: unknown
    std::uint64_t last_seen = 0;

    bool operator==(const UserSummary&) const = default;
};

// ---- Discord ----

using AnnouncePair = std::pair<AnnounceEvent, AnnounceMode>;

struct RoleBinding {
    std::string role;  // a playtest role, or "Played" / "Not Played"
    std::uint64_t guild_id = 0;
    std::uint64_t role_id = 0;

    bool operator==(const RoleBinding&) const = default;
};

struct AnnounceChannel {
    std::uint64_t guild_id = 0;
    std::uint64_t channel_id = 0;
    std::vector<AnnouncePair> events;  // on the wire: ["playtest_open","alert"]

    bool operator==(const AnnounceChannel&) const = default;
};

struct DiscordSettings {
    std::vector<RoleBinding> bindings;
    std::vector<AnnounceChannel> channels;

    bool operator==(const DiscordSettings&) const = default;
};

struct DiscordRef {
    std::uint64_t id = 0;
    std::string name;

    bool operator==(const DiscordRef&) const = default;
};

struct DiscordInfo {
    DiscordSettings settings;
    std::uint64_t super_admin_id = 0;  // 0: none configured
    std::vector<DiscordRef> guilds;

    bool operator==(const DiscordInfo&) const = default;
};

// ---- Login ----

struct LoginStartResponse {
    std::string poll_key;
    std::string authorize_url;

    bool operator==(const LoginStartResponse&) const = default;
};

struct LoginResult {
    LoginStatus status = LoginStatus::Pending;
    std::optional<std::string> session_token;  // set when status is ok
    std::optional<std::string> message;        // reason when status is failed

    bool operator==(const LoginResult&) const = default;
};

// ---- Administration requests and replies ----

struct SavePlaytestRequest {
    std::optional<std::string> slug;  // none creates a new playtest (written as null)
    PlaytestSettings settings;

    bool operator==(const SavePlaytestRequest&) const = default;
};

struct SavePlaytestResponse {
    std::string slug;

    bool operator==(const SavePlaytestResponse&) const = default;
};

struct SetStateRequest {
    PlaytestState state = PlaytestState::Closed;

    bool operator==(const SetStateRequest&) const = default;
};

struct ReleaseInfo {
    std::uint64_t id = 0;
    std::string tag;
    std::string name;

    bool operator==(const ReleaseInfo&) const = default;
};

struct AssetInfo {
    std::uint64_t id = 0;
    std::string name;
    std::uint64_t size = 0;

    bool operator==(const AssetInfo&) const = default;
};

// Body of the server's 426 reply.
struct UpdateRequired {
    std::string message;
    std::string server_version;
    std::string download;

    bool operator==(const UpdateRequired&) const = default;
};

// ---- Live events (internally tagged by "type") ----

struct HelloEvent {  // "hello"
    std::string username;
    std::uint64_t discord_id = 0;
    std::optional<std::string> role;    // none: Unauthenticated
    std::optional<std::string> denied;  // set: why the user may not use the service now

    bool operator==(const HelloEvent&) const = default;
};

struct AccessEvent {  // "access"
    std::optional<std::string> role;
    std::optional<std::string> denied;

    bool operator==(const AccessEvent&) const = default;
};

struct PlaytestsEvent {  // "playtests"
    std::vector<PlaytestSummary> list;

    bool operator==(const PlaytestsEvent&) const = default;
};

struct AdminPlaytestsEvent {  // "admin_playtests"
    std::vector<PlaytestDetail> list;

    bool operator==(const AdminPlaytestsEvent&) const = default;
};

struct ProgressEvent {  // "progress"
    std::vector<PlaytestProgress> list;

    bool operator==(const ProgressEvent&) const = default;
};

struct UsersEvent {  // "users"
    std::vector<UserSummary> list;

    bool operator==(const UsersEvent&) const = default;
};

struct DiscordEvent {  // "discord"
    DiscordInfo info;

    bool operator==(const DiscordEvent&) const = default;
};

struct LoggedOutEvent {  // "logged_out"
    std::string reason;

    bool operator==(const LoggedOutEvent&) const = default;
};

// "login": the LoginResult fields sit flat beside "type" on the wire.
struct LoginEvent {
    LoginResult result;

    bool operator==(const LoginEvent&) const = default;
};

using ServerEvent = std::variant<HelloEvent, AccessEvent, PlaytestsEvent, AdminPlaytestsEvent,
                                 ProgressEvent, UsersEvent, DiscordEvent, LoggedOutEvent,
                                 LoginEvent>;

// ---- Sync cache ----

// One entry of sync-cache.json, keyed there by the manifest path.
struct CacheEntry {
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;  // whole seconds since 1970; 0 before 1970
    std::string blake3;

    bool operator==(const CacheEntry&) const = default;
};

}  // namespace brenmoor
