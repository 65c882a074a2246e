// New builds of the installed playtests: which card says "New build", what is announced once,
// and when a new build is synced without asking.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/records.hpp"
#include "sync/library.hpp"

namespace brenmoor {

// What the last successful sync recorded in client.ini.
struct SyncedBuild {
    std::string slug;           // empty when an older client synced: then the name decides
    std::string name;           // the manifest's name, raw
    std::uint64_t timestamp = 0;  // 0: not known, so no build counts as new

    bool operator==(const SyncedBuild&) const = default;
};

// The builds on disk: one per installed playtest, and the last synced one of client.ini when
// the library does not know its playtest (an older client synced it).
using SyncedBuilds = std::vector<SyncedBuild>;

// A build is named by its playtest and timestamp.
using BuildKey = std::pair<std::string, std::uint64_t>;

// The playtest is one of the synced ones and has a ready build newer than the one synced.
// `shown_synced_name` is client.ini's synced name converted for display, matched against the
// listed name (also converted) for a build synced without its slug.
bool is_new_build(const PlaytestSummary& playtest, const SyncedBuilds& synced, const std::string& shown_synced_name);

// The installed playtests' builds, then `last` unless its playtest is among them.
SyncedBuilds synced_builds(std::span<const LibraryEntry> installed, const SyncedBuild& last);

// "New build of {name} available"
std::string new_build_text(const std::string& name);

struct NewBuildState {
    std::set<BuildKey> announced;    // status line written and attention asked for
    std::set<BuildKey> auto_synced;  // synced without asking: tried once, never again
};

// The new builds not announced yet, in list order.
std::vector<BuildKey> builds_to_announce(std::span<const PlaytestSummary> playtests, const SyncedBuilds& synced,
                                         const std::string& shown_synced_name, const NewBuildState& state);

struct AutoSyncInputs {
    bool enabled = false;       // the player's "Sync new builds automatically"
    bool worker_busy = false;   // a job runs
    bool game_running = false;  // never disturb a game
    bool commands_queued = false;  // something was asked for this frame
};

// The slug to sync now without asking, if any: a new build not tried before, only while
// nothing else happens.
std::optional<std::string> auto_sync_choice(std::span<const PlaytestSummary> playtests, const SyncedBuilds& synced,
                                            const std::string& shown_synced_name, const NewBuildState& state,
                                            const AutoSyncInputs& inputs);

}  // namespace brenmoor
