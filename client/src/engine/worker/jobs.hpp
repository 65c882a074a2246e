// The client's playtest jobs, one home for both front ends: the window's worker and
// brenmoor-cli run them and only differ in how they show what the jobs report.
//
//   auto synced = sync_and_remember(context, "alpha", report);        // Sync
//   auto started = sync_and_start(context, "alpha", report, console);  // Start
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "lib/error.hpp"
#include "lib/records.hpp"
#include "net/http.hpp"
#include "process/launch.hpp"
#include "process/running_game.hpp"
#include "settings/settings.hpp"
#include "sync/library.hpp"
#include "sync/sync_report.hpp"

namespace brenmoor {

struct JobContext {
    HttpContext http;  // also the shared settings
    LibraryLocation library;
    std::stop_token stop;  // stops the sync (a stopped Start launches nothing)
};

// Where new playtests go now: the setting may change between two jobs.
std::filesystem::path current_library_root(const JobContext& context);

// The folder and cache of one playtest: where it is installed, else where it would go.
Result<PlaytestPaths> playtest_paths(const JobContext& context, const std::string& slug);

// The player's options for a launch: the stored ones, with "New001" for an empty user name.
LaunchOptions launch_options(const ClientSettings& settings);

struct SyncedPlaytest {
    ManifestResponse manifest;
    LaunchOptions options;  // the player's options when the playtest was remembered
    std::size_t fetched = 0;  // files that were missing or damaged
    PlaytestPaths paths;      // where the playtest is installed
};

// A plain sync trusts the hash cache; a verify hashes every file and ends with its summary.
enum class SyncMode { Sync, Verify };

// Syncs the playtest in its own folder (the other installed playtests lend the files they hold),
// then records it as installed in the library and remembers its name, slug and build timestamp in
// client.ini (failed saves are not reported).
Result<SyncedPlaytest> sync_and_remember(const JobContext& context, const std::string& slug,
                                         const SyncReport& report, SyncMode mode = SyncMode::Sync);

struct StartedPlaytest {
    ManifestResponse manifest;
    StartedProcess started;
};

// Syncs and remembers, writes "==== Starting {name} ====\n" to `console`, launches the game
// with its output going to `console` and reports the start to the server. The report only feeds
// the server's statistics: the playtest counts as started whatever its outcome.
Result<StartedPlaytest> sync_and_start(const JobContext& context, const std::string& slug,
                                       const SyncReport& report, ConsoleSink console);

// The game of a started playtest, to watch until it ends.
RunningGame running_game(const std::string& slug, StartedPlaytest started);

// "Playtest started: {name}"
std::string playtest_started_text(const std::string& name);

// ---- The library ----

// The installed playtests whose folder is there, in recorded order, with their sizes on disk and
// whether each lies outside the folder new playtests go to now.
std::vector<LibraryEntry> installed_playtests(const JobContext& context);

// Removes one playtest's files and cache (its preserved files stay unless `with_saves`); the
// record goes with the folder, or keeps the folder of the saves left in it. "Removed the files
// of {name}" ("…, kept {n} saved file(s)").
Result<std::string> remove_playtest(const JobContext& context, const std::string& slug, bool with_saves);

// The files of the list that the playtest's folder holds: those whose cache entry names their
// digest and still matches the file's size and time. Nothing is hashed.
std::vector<FileEntry> present_files(const JobContext& context, const std::string& slug,
                                     const std::vector<FileEntry>& files);

// Moves an installed playtest into the current playtest folder (sync/library_files.hpp) and
// records it there: "Moved {name} to {folder}". `progress` is told "Moving {name}: {n} of {m}
// files" while files are copied. Never call it for a playtest whose game runs.
Result<std::string> move_playtest(const JobContext& context, const std::string& slug,
                                  const std::function<void(std::string)>& progress, bool copy = false);

// The playtest folder setting and what it names: its free space, or why it cannot be used.
struct PlaytestFolderState {
    std::string setting;
    std::filesystem::path folder;
    Result<std::uint64_t> free = std::uint64_t{0};
};
PlaytestFolderState playtest_folder_state(const JobContext& context);
// Checks the folder and, when it can be used, stores the setting in client.ini; the state
// after it (the old setting's when the new folder was refused, with the refusal as its error).
PlaytestFolderState set_playtest_folder(const JobContext& context, const std::string& setting);

// The old single folder, taken up when client.ini says whose it is.
struct AdoptNothing {};                 // there is none
struct AdoptNeedsList {                 // only its playtest's name is known: match it against the list
    std::string name;
};
struct AdoptDone {
    std::string text;                   // adopted_text, or left_alone_text
    bool adopted = false;
};
using AdoptOutcome = std::variant<AdoptNothing, AdoptNeedsList, AdoptDone>;
AdoptOutcome adopt_old_folder(const JobContext& context);
// With the slug the list gave for the name (none: no playtest of that name is listed).
AdoptDone adopt_old_folder_as(const JobContext& context, const std::optional<std::string>& slug);

// The slug of the one listed playtest named `name`; none when no playtest, or several, have it.
std::optional<std::string> slug_named(std::span<const PlaytestSummary> playtests, const std::string& name);

}  // namespace brenmoor
