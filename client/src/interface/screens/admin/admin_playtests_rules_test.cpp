/*
 * Checks the playtest page's rules through their returned values, without any drawing. One
 * progress entry is taken through a finished build with a message, finished builds without one,
 * and a running build, so the tests see both the block's presence and its rows. The other tests
 * cover the status texts with the Rebuild button, and a series of picks that share one pending
 * change.
 */
#include "screens/admin/admin_playtests_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace brenmoor {
namespace {

// The parameters follow the order of SourceProgress's fields, which are filled by position.
SourceProgress source(const char* stage, std::uint64_t downloaded, std::uint64_t total, std::uint64_t files = 0) {
    return {"source 1", stage, downloaded, total, files};
}

TEST(AdminPlaytestRules, TheProgressBlockFollowsTheBuildAndTheMessage) {
    using Detail = ProgressRowView::Detail;
    // One source for each kind of detail: a download with a known total, one with total 0, an
    // extraction, and a stage that has no detail of its own.
    PlaytestProgress progress{"alpha", BuildStatus::Building, "done", std::nullopt,
                              {source("downloading", 1 << 20, 3 << 20), source("downloading", 1 << 20, 0),
                               source("extracting", 0, 0, 12), source("hashing", 0, 0)}};
    const auto ready = progress_block(BuildStatus::Ready, progress);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->message, "done");
    EXPECT_TRUE(ready->rows.empty()) << "source rows only while building";

    // Without a message a finished build has nothing left to show, although the entry still lists
    // four sources.
    progress.message.clear();
    EXPECT_FALSE(progress_block(BuildStatus::Ready, progress));
    EXPECT_FALSE(progress_block(BuildStatus::Failed, progress));

    const auto building = progress_block(BuildStatus::Building, progress);
    ASSERT_TRUE(building);
    ASSERT_EQ(building->rows.size(), 4u);
    EXPECT_EQ(building->rows[0].detail, Detail::Bar);
    // 1 << 20 bytes are 1 MiB and 3 << 20 are 3 MiB, so the bar stands at one third.
    EXPECT_EQ(building->rows[0].text, "1.0 MiB / 3.0 MiB");
    EXPECT_FLOAT_EQ(building->rows[0].fraction, 1.0f / 3.0f);
    EXPECT_EQ(building->rows[1].detail, Detail::Bytes);
    EXPECT_EQ(building->rows[1].text, "1.0 MiB");
    EXPECT_EQ(building->rows[2].detail, Detail::Files);
    EXPECT_EQ(building->rows[2].text, "12 files");
    EXPECT_EQ(building->rows[3].detail, Detail::None);
    EXPECT_EQ(building->rows[3].stage, "hashing");
}

TEST(AdminPlaytestRules, BuildStatusAndRebuild) {
    EXPECT_EQ(build_status_text(BuildStatus::Building), "building\u2026");
    EXPECT_EQ(build_status_text(BuildStatus::Ready), "ready");
    EXPECT_EQ(build_status_text(BuildStatus::Failed), "build failed");
    EXPECT_FALSE(rebuild_enabled(BuildStatus::Building));
    EXPECT_TRUE(rebuild_enabled(BuildStatus::Ready));
    EXPECT_TRUE(rebuild_enabled(BuildStatus::Failed));
}

TEST(AdminPlaytestRules, OneStateChangePerFrameTheLastPickWins) {
    std::optional<StateChange> pending;
    pick_state(pending, "alpha", PlaytestState::Open, PlaytestState::Open);
    EXPECT_FALSE(pending) << "the state shown changes nothing";
    pick_state(pending, "alpha", PlaytestState::Open, PlaytestState::Closed);
    pick_state(pending, "beta", PlaytestState::Closed, PlaytestState::Pending);
    EXPECT_EQ(pending, (StateChange{"beta", PlaytestState::Pending}));
    // Picking gamma's own state must not wipe out the change pending for beta.
    pick_state(pending, "gamma", PlaytestState::Open, PlaytestState::Open);
    EXPECT_EQ(pending, (StateChange{"beta", PlaytestState::Pending}));
}

}  // namespace
}  // namespace brenmoor
