/*
 * Decides when a playtest has a newer build than the one synced here, and whether to announce or
 * sync it. synced_builds gathers what is on disk, is_new_build compares a playtest with it, and
 * the last two functions drop builds already handled. Nothing here changes the state, so the
 * caller must record what it announced or synced, or the same build is returned again.
 */
#include "screens/new_build_rules.hpp"

#include <vector>

namespace brenmoor {

namespace {

bool is_new_build_of(const PlaytestSummary& playtest, const SyncedBuild& synced, const std::string& shown_synced_name) {
    // A timestamp of 0 means that no sync is known, so nothing can be newer than it.
    if (synced.timestamp == 0 || playtest.build != BuildStatus::Ready) return false;
    // A record without a slug can only be matched by the name shown.
    const bool same = synced.slug.empty() ? playtest.name == shown_synced_name : playtest.slug == synced.slug;
    return same && playtest.timestamp > synced.timestamp;
}

}  // namespace

bool is_new_build(const PlaytestSummary& playtest, const SyncedBuilds& synced, const std::string& shown_synced_name) {
    for (const SyncedBuild& build : synced) {
        if (is_new_build_of(playtest, build, shown_synced_name)) return true;
    }
    return false;
}

SyncedBuilds synced_builds(std::span<const LibraryEntry> installed, const SyncedBuild& last) {
    SyncedBuilds builds;
    bool last_known = false;
    for (const LibraryEntry& entry : installed) {
        const InstalledPlaytest& p = entry.playtest;
        builds.push_back({p.slug, p.name, p.timestamp});
        last_known |= p.slug == last.slug;
    }
    // The last sync is added only if no installed entry has its slug; otherwise an outdated
    // timestamp could make the installed build look new.
    if (!last_known) builds.push_back(last);
    return builds;
}

std::string new_build_text(const std::string& name) { return "New build of " + name + " available"; }

std::vector<BuildKey> builds_to_announce(std::span<const PlaytestSummary> playtests, const SyncedBuilds& synced,
                                         const std::string& shown_synced_name, const NewBuildState& state) {
    std::vector<BuildKey> out;
    for (const PlaytestSummary& p : playtests) {
        BuildKey key{p.slug, p.timestamp};
        // The key includes the timestamp, so a later build of the same playtest is announced
        // again.
        if (is_new_build(p, synced, shown_synced_name) && !state.announced.contains(key)) out.push_back(std::move(key));
    }
    return out;
}

std::optional<std::string> auto_sync_choice(std::span<const PlaytestSummary> playtests, const SyncedBuilds& synced,
                                            const std::string& shown_synced_name, const NewBuildState& state,
                                            const AutoSyncInputs& inputs) {
    if (!inputs.enabled || inputs.worker_busy || inputs.game_running || inputs.commands_queued) return std::nullopt;
    // At most one slug per call, the first in list order.
    for (const PlaytestSummary& p : playtests) {
        if (is_new_build(p, synced, shown_synced_name) && !state.auto_synced.contains({p.slug, p.timestamp})) {
            return p.slug;
        }
    }
    return std::nullopt;
}

}  // namespace brenmoor
