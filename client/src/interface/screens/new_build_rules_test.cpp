/*
 * Checks the rules that turn a playtest list and the synced builds into new-build decisions, with
 * plain values and no window. The tests go from the single comparison in is_new_build, through the
 * announcement and the unasked sync built on it, to the list that synced_builds makes from several
 * installed playtests. Announced and tried builds are kept in a NewBuildState that the caller
 * fills: the tests insert the keys themselves, as the rules take it const and record nothing.
 */
#include "screens/new_build_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace brenmoor {
namespace {

// The playtest is open in each case, so the cases vary only the build's status and its timestamp.
PlaytestSummary listed(std::string slug, std::string name, std::uint64_t timestamp, BuildStatus build = BuildStatus::Ready) {
    return {std::move(slug), std::move(name), PlaytestState::Open, build, timestamp};
}

TEST(NewBuild, OnlyANewerReadyBuildOfTheSyncedPlaytestCounts) {
    const SyncedBuild synced{"alpha", "Alpha", 100};
    const struct {
        const char* name;
        PlaytestSummary playtest;
        SyncedBuild synced;
        bool fresh;
    } cases[] = {
        {"newer", listed("alpha", "Alpha", 101), synced, true},
        {"same", listed("alpha", "Alpha", 100), synced, false},
        {"older", listed("alpha", "Alpha", 99), synced, false},
        {"still building", listed("alpha", "Alpha", 101, BuildStatus::Building), synced, false},
        {"build failed", listed("alpha", "Alpha", 101, BuildStatus::Failed), synced, false},
        {"another playtest", listed("beta", "Alpha", 101), synced, false},
        {"renamed, same slug", listed("alpha", "Alpha 2", 101), synced, true},
        {"nothing synced", listed("alpha", "Alpha", 101), SyncedBuild{}, false},
        {"build time not recorded", listed("alpha", "Alpha", 101), SyncedBuild{"alpha", "Alpha", 0}, false},
        {"older record: the name decides", listed("alpha", "Alpha", 101), SyncedBuild{"", "Alpha", 100}, true},
        {"older record, other name", listed("alpha", "Beta", 101), SyncedBuild{"", "Alpha", 100}, false},
    };
    for (const auto& c : cases) {
        // The synced name goes in unconverted as the shown name, so the name match is tested
        // without any display conversion.
        EXPECT_EQ(is_new_build(c.playtest, SyncedBuilds{c.synced}, c.synced.name), c.fresh) << c.name;
    }
}

TEST(NewBuild, EachBuildIsAnnouncedOnceAndSyncedUnaskedOnceWhenNothingRuns) {
    const SyncedBuilds synced{{"alpha", "Alpha", 100}};
    // Beta comes first and has the highest timestamp but was not synced, so a rule that took the
    // first or newest entry would fail here.
    const std::vector<PlaytestSummary> list{listed("beta", "Beta", 500), listed("alpha", "Alpha", 101)};
    NewBuildState state;
    EXPECT_EQ(builds_to_announce(list, synced, "Alpha", state), (std::vector<BuildKey>{{"alpha", 101}}));
    state.announced.insert({"alpha", 101});
    EXPECT_TRUE(builds_to_announce(list, synced, "Alpha", state).empty());
    // The key holds the timestamp as well as the slug, so having announced alpha at 101 does not
    // silence alpha at 102.
    const std::vector<PlaytestSummary> rebuilt{listed("alpha", "Alpha", 102)};
    EXPECT_EQ(builds_to_announce(rebuilt, synced, "Alpha", state), (std::vector<BuildKey>{{"alpha", 102}}));

    const struct {
        const char* name;
        AutoSyncInputs inputs;
        bool syncs;
    } cases[] = {
        {"idle", {true, false, false, false}, true},
        {"switched off", {false, false, false, false}, false},
        {"a job runs", {true, true, false, false}, false},
        {"a game runs", {true, false, true, false}, false},
        {"the player just asked for something", {true, false, false, true}, false},
    };
    for (const auto& c : cases) {
        // The state is empty for each case, so only the inputs decide. One busy flag is enough to
        // hold back alpha's build 101.
        const auto slug = auto_sync_choice(list, synced, "Alpha", {}, c.inputs);
        EXPECT_EQ(slug, c.syncs ? std::optional<std::string>("alpha") : std::nullopt) << c.name;
    }
    NewBuildState tried;
    tried.auto_synced.insert({"alpha", 101});
    // {true} sets only `enabled`; the other inputs keep their false defaults.
    EXPECT_EQ(auto_sync_choice(list, synced, "Alpha", tried, {true}), std::nullopt) << "a failed try is not repeated";
    EXPECT_EQ(auto_sync_choice(rebuilt, synced, "Alpha", tried, {true}), "alpha") << "but the next build is";
}

// Only slug, name and timestamp matter to these rules; the remaining values are fixed fillers.
LibraryEntry installed(std::string slug, std::string name, std::uint64_t timestamp) {
    return {{std::move(slug), std::move(name), timestamp, "/p", {}}, 0};
}

// Every installed playtest has its new builds, not only the one synced last.
TEST(NewBuild, EveryInstalledPlaytestCounts) {
    const std::vector<LibraryEntry> library{installed("alpha", "Alpha", 100), installed("beta", "Beta", 200)};
    const SyncedBuild last{"beta", "Beta", 200};
    // Beta, the last synced, is already in the library, so it is not added a second time and the
    // result has two entries, not three.
    const SyncedBuilds builds = synced_builds(library, last);
    EXPECT_EQ(builds, (SyncedBuilds{{"alpha", "Alpha", 100}, {"beta", "Beta", 200}}));
    const std::vector<PlaytestSummary> list{listed("alpha", "Alpha", 101), listed("beta", "Beta", 200),
                                            listed("gamma", "Gamma", 900)};
    // Alpha counts because 101 is above its own 100. Beta's 200 equals what is on disk, and gamma
    // is not installed, so its 900 counts for nothing.
    EXPECT_EQ(builds_to_announce(list, builds, "Beta", {}), (std::vector<BuildKey>{{"alpha", 101}}));
    EXPECT_EQ(auto_sync_choice(list, builds, "Beta", {}, {true}), "alpha");

    // client.ini's last sync counts when the library does not know its playtest.
    EXPECT_EQ(synced_builds({}, SyncedBuild{"", "Alpha", 100}), (SyncedBuilds{{"", "Alpha", 100}}));
}

}  // namespace
}  // namespace brenmoor
