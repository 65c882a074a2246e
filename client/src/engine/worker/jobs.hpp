// The client's playtest jobs, one home for both front ends: the window's worker and
// brenmoor-cli run them and only differ in how they show what the jobs report.
//
//   auto synced = sync_and_remember(context, "alpha", report);        // Sync
//   auto started = sync_and_start(context, "alpha", report, console);  // Start
#pragma once

#include <stop_token>
#include <string>

#include "lib/error.hpp"
#include "lib/records.hpp"
#include "net/http.hpp"
#include "process/launch.hpp"
#include "process/running_game.hpp"
#include "settings/settings.hpp"
#include "sync/playtest_dir.hpp"
#include "sync/sync_report.hpp"

namespace brenmoor {

struct JobContext {
    HttpContext http;  // also the shared settings
    PlaytestPaths paths;
    std::stop_token stop;  // stops the sync (a stopped Start launches nothing)
};

// The player's options for a launch: the stored ones, with "New001" for an empty user name.
LaunchOptions launch_options(const ClientSettings& settings);

struct SyncedPlaytest {
    ManifestResponse manifest;
    LaunchOptions options;  // the player's options when the playtest was remembered
    std::size_t fetched = 0;  // files that were missing or damaged
};

// A plain sync trusts the hash cache; a verify hashes every file and ends with its summary.
enum class SyncMode { Sync, Verify };

// Syncs, then remembers the playtest's name, slug and build timestamp in client.ini (a failed
// save is not reported).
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

}  // namespace brenmoor
