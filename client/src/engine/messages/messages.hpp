// The messages between the interface and the background threads. The variant orders are
// fixed: the interface and the worker agree on them.
//
// Commands live in `brenmoor::command`, events in `brenmoor::event` (several event names,
// such as Status, Error and UpdateRequired, would otherwise clash with shared types).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/enums.hpp"
#include "lib/records.hpp"
#include "process/crash_report.hpp"
#include "process/running_game.hpp"
#include "sync/library.hpp"
#include "sync/sync_report.hpp"

namespace brenmoor {

namespace command {

struct Sync {
    std::string slug;
    bool operator==(const Sync&) const = default;
};
struct Start {
    std::string slug;
    bool operator==(const Start&) const = default;
};
struct SavePlaytest {
    SavePlaytestRequest request;
    std::uint64_t editor_id = 0;  // echoed by its PlaytestSaved
    bool operator==(const SavePlaytest&) const = default;
};
struct SetState {
    std::string slug;
    PlaytestState state = PlaytestState::Closed;
    bool operator==(const SetState&) const = default;
};
struct Rebuild {
    std::string slug;
    bool operator==(const Rebuild&) const = default;
};
struct FetchReleases {
    bool operator==(const FetchReleases&) const = default;
};
struct FetchAssets {
    std::uint64_t release_id = 0;
    bool operator==(const FetchAssets&) const = default;
};
struct FetchFiles {
    std::string slug;
    bool operator==(const FetchFiles&) const = default;
};
struct SetBanned {
    std::uint64_t user_id = 0;
    bool banned = false;
    bool operator==(const SetBanned&) const = default;
};
struct RevokeSession {
    std::uint64_t user_id = 0;
    bool operator==(const RevokeSession&) const = default;
};
struct SaveDiscord {
    DiscordSettings settings;
    bool operator==(const SaveDiscord&) const = default;
};
struct RefreshRoles {
    bool operator==(const RefreshRoles&) const = default;
};
struct FetchRoles {
    std::uint64_t guild_id = 0;
    bool operator==(const FetchRoles&) const = default;
};
struct FetchChannels {
    std::uint64_t guild_id = 0;
    bool operator==(const FetchChannels&) const = default;
};
struct SelfUpdate {
    bool operator==(const SelfUpdate&) const = default;
};
// A sync that hashes every file, trusting no cache entry.
struct Verify {
    std::string slug;
    bool operator==(const Verify&) const = default;
};
// Writes a crashed game's report beside client.ini.
struct SaveReport {
    CrashReport report;
    bool operator==(const SaveReport&) const = default;
};

// Removes one installed playtest's files; its saves too when asked.
struct RemoveFiles {
    std::string slug;
    bool with_saves = false;
    bool operator==(const RemoveFiles&) const = default;
};
// Takes up the single playtest folder of an older client as the playtest `slug`; none: no listed
// playtest has its name, so it stays where it is.
struct AdoptOldFolder {
    std::optional<std::string> slug;
    bool operator==(const AdoptOldFolder&) const = default;
};

// Sets where new playtests go ("Playtest folder"; empty: the default), once the folder proves
// usable.
struct SetPlaytestFolder {
    std::string folder;
    bool operator==(const SetPlaytestFolder&) const = default;
};
// Moves an installed playtest into the current playtest folder.
struct MovePlaytest {
    std::string slug;
    bool operator==(const MovePlaytest&) const = default;
};

}  // namespace command

using BackendCommand =
    std::variant<command::Sync, command::Start, command::SavePlaytest, command::SetState,
                 command::Rebuild, command::FetchReleases, command::FetchAssets,
                 command::FetchFiles, command::SetBanned, command::RevokeSession,
                 command::SaveDiscord, command::RefreshRoles, command::FetchRoles,
                 command::FetchChannels, command::SelfUpdate, command::Verify, command::SaveReport,
                 command::RemoveFiles, command::AdoptOldFolder, command::SetPlaytestFolder,
                 command::MovePlaytest>;

namespace event {

// Every live event except logged_out.
struct Server {
    ServerEvent event;
    bool operator==(const Server&) const = default;
};
// The live connection's state line.
struct Connection {
    std::string text;
    bool operator==(const Connection&) const = default;
};
struct LoginStarted {
    std::string authorize_url;
    bool operator==(const LoginStarted&) const = default;
};
struct LoginFailed {
    std::string message;
    bool operator==(const LoginFailed&) const = default;
};
struct LoggedIn {
    bool operator==(const LoggedIn&) const = default;
};
struct LoggedOut {
    std::string reason;
    bool operator==(const LoggedOut&) const = default;
};
// The server's version, or "unknown".
struct UpdateRequired {
    std::string server_version;
    bool operator==(const UpdateRequired&) const = default;
};
// The error chain alone.
struct UpdateFailed {
    std::string error;
    bool operator==(const UpdateFailed&) const = default;
};
struct Releases {
    std::vector<ReleaseInfo> releases;
    bool operator==(const Releases&) const = default;
};
struct Assets {
    std::uint64_t release_id = 0;
    std::vector<AssetInfo> assets;
    bool operator==(const Assets&) const = default;
};
// Empty after a failure.
struct Roles {
    std::uint64_t guild_id = 0;
    std::vector<DiscordRef> roles;
    bool operator==(const Roles&) const = default;
};
// Empty after a failure.
struct Channels {
    std::uint64_t guild_id = 0;
    std::vector<DiscordRef> channels;
    bool operator==(const Channels&) const = default;
};
struct Status {
    std::string text;
    bool operator==(const Status&) const = default;
};
// How fast the running sync downloads and how long it has left.
struct Speed {
    std::string text;
    bool operator==(const Speed&) const = default;
};
struct Busy {
    bool busy = false;
    bool stoppable = false;  // a sync runs, which the Stop control may end
    bool operator==(const Busy&) const = default;
};
// The playtest just synced: the manifest's name, and the slug and build timestamp it was synced as.
struct Synced {
    std::string name;
    std::string slug = {};
    std::uint64_t timestamp = 0;
    bool operator==(const Synced&) const = default;
};
struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};
struct Notice {
    std::string text;
    bool operator==(const Notice&) const = default;
};
struct Files {
    std::string slug;
    std::vector<FileEntry> files;
    bool operator==(const Files&) const = default;
};
struct FileState {
    std::string slug;
    std::string path;
    std::uint64_t size = 0;
    FileSyncState state = FileSyncState::NotPresent;  // file_state::*
    bool operator==(const FileState&) const = default;
};
// The confirmation of a SavePlaytest, with the editor number it carried.
struct PlaytestSaved {
    std::string slug;
    std::uint64_t editor_id = 0;
    bool operator==(const PlaytestSaved&) const = default;
};
// A piece of the game's output (or a line the worker adds), not split into lines.
struct ConsoleLine {
    std::string text;
    bool operator==(const ConsoleLine&) const = default;
};
// A crash report was written: the ZIP file's path.
struct ReportSaved {
    std::string path;
    bool operator==(const ReportSaved&) const = default;
};
// The installed playtests, sent at start-up and after every change to them.
struct Library {
    std::vector<LibraryEntry> installed;
    bool operator==(const Library&) const = default;
};
// An older client's single folder is there and client.ini names only its playtest's name:
// the list decides which playtest it is (command::AdoptOldFolder).
struct OldFolderNamed {
    std::string name;
    bool operator==(const OldFolderNamed&) const = default;
};
// Where new playtests go: the setting, the folder it names, and its free space or why it cannot
// be used (after a SetPlaytestFolder that was refused, the setting is the one kept).
struct PlaytestFolder {
    std::string setting;
    std::string folder;
    std::optional<std::uint64_t> free;
    std::string error;
    bool operator==(const PlaytestFolder&) const = default;
};
// Owns the running game's handles, so events are move-only.
struct GameStarted {
    RunningGame game;
};

}  // namespace event

using BackendEvent =
    std::variant<event::Server, event::Connection, event::LoginStarted, event::LoginFailed,
                 event::LoggedIn, event::LoggedOut, event::UpdateRequired, event::UpdateFailed,
                 event::Releases, event::Assets, event::Roles, event::Channels, event::Status,
                 event::Busy, event::Synced, event::Error, event::Notice, event::Files,
                 event::FileState, event::PlaytestSaved, event::ConsoleLine, event::GameStarted,
                 event::Speed, event::ReportSaved, event::Library, event::OldFolderNamed,
                 event::PlaytestFolder>;

}  // namespace brenmoor
