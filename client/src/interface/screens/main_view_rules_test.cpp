#include "screens/main_view_rules.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

PlaytestSummary playtest(std::string slug, PlaytestState state, BuildStatus build) {
    return {std::move(slug), "Name", state, build, 1};
}

TEST(CardButtons, ByRoleStateBuildRunningAndBusy) {
    using enum PlaytestState;
    using enum BuildStatus;
    using B = CardButton;
    const std::vector<CardButtonView> sync_only{{B::Sync, true}};
    const std::vector<CardButtonView> start_and_sync{{B::StartPlaytest, true}, {B::Sync, true}};
    struct Case {
        const char* name;
        PlaytestSummary playtest;
        std::optional<std::string> role;
        std::optional<std::string_view> running;
        bool busy;
        std::vector<CardButtonView> buttons;
    };
    const std::vector<Case> cases = {
        {"open ready, guest", playtest("a", Open, Ready), "Guest", {}, false, start_and_sync},
        {"pending, guest", playtest("a", Pending, Ready), "Guest", {}, false, sync_only},
        {"pending, developer", playtest("a", Pending, Ready), "Developer", {}, false, start_and_sync},
        {"closed, administrator", playtest("a", Closed, Ready), "Administrator", {}, false, start_and_sync},
        {"closed, guest", playtest("a", Closed, Ready), "Guest", {}, false, sync_only},
        {"role names are exact", playtest("a", Pending, Ready), "developer", {}, false, sync_only},
        {"no role", playtest("a", Pending, Ready), std::nullopt, {}, false, sync_only},
        {"building, open", playtest("a", Open, Building), "Administrator", {}, false, sync_only},
        {"failed, open", playtest("a", Open, Failed), "Developer", {}, false, sync_only},
        {"busy disables both", playtest("a", Open, Ready), "Guest", {}, true,
         {{B::StartPlaytest, false}, {B::Sync, false}}},
        {"another game runs", playtest("b", Open, Ready), "Guest", "a", false,
         {{B::StartPlaytest, false}, {B::Sync, false}}},
        {"this game runs", playtest("a", Open, Ready), "Guest", "a", false, {{B::ForceStop, true}}},
        {"this game runs while busy", playtest("a", Closed, Failed), "Guest", "a", true,
         {{B::ForceStop, true}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(card_buttons(c.playtest, c.role, c.running, c.busy), c.buttons) << c.name;
    }
}

TEST(MainViewLabels, Table) {
    EXPECT_EQ(state_label(PlaytestState::Closed), "[Closed]");
    EXPECT_EQ(state_label(PlaytestState::Pending), "[Pending]");
    EXPECT_EQ(state_label(PlaytestState::Open), "[Open]");
    EXPECT_EQ(build_label(BuildStatus::Building), "(building)");
    EXPECT_EQ(build_label(BuildStatus::Failed), "(failed)");
    EXPECT_EQ(build_label(BuildStatus::Ready), std::nullopt);
    EXPECT_EQ(console_tab_label(0), "Console");
    EXPECT_EQ(console_tab_label(1), "Console (1)");
    EXPECT_EQ(console_tab_label(20000), "Console (20000)");
}

TEST(FilesSection, HeaderAndFetchOnce) {
    const std::vector<FileRow> empty;
    const std::vector<FileRow> two{{"a.txt", 1000, 0}, {"b/c", 536, 2}};
    const std::vector<FileRow> big{{"x", 3ull << 30, 2}, {"y", 2ull << 30, 0}};
    EXPECT_EQ(files_header_label(nullptr), "Files");
    EXPECT_EQ(files_header_label(&empty), "0 Files, 0 B");
    EXPECT_EQ(files_header_label(&two), "2 Files, 1.5 KiB");
    EXPECT_EQ(files_header_label(&big), "2 Files, 5.0 GiB");

    using enum FilesBody;
    EXPECT_EQ(plan_files_section(nullptr, false), (FilesSectionPlan{Loading, true}));
    EXPECT_EQ(plan_files_section(nullptr, true), (FilesSectionPlan{Loading, false}));
    // A failed fetch answers with an empty list: no second request.
    EXPECT_EQ(plan_files_section(&empty, true), (FilesSectionPlan{NoFiles, false}));
    EXPECT_EQ(plan_files_section(&two, true), (FilesSectionPlan{Table, false}));
    // A list that came with a sync before the section was opened is shown without a fetch.
    EXPECT_EQ(plan_files_section(&two, false), (FilesSectionPlan{Table, false}));
}

TEST(FileTable, FoldersInByteOrderWithTotals) {
    struct Case {
        const char* name;
        std::vector<FileRow> rows;
        std::vector<FileTableEntry> entries;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"a folder does not always precede its files",
         {{"a.txt", 5, 2}, {"a/b.bin", 10, 1}, {"a-b/c", 1, 0}},
         {{"a", 10, true, 0},
          {"a-b", 1, true, 0},
          {"a-b/c", 1, false, 0},
          {"a.txt", 5, false, 2},
          {"a/b.bin", 10, false, 1}}},
        {"nested folders add to every level",
         {{"a/b/c.bin", 10, 0}, {"a/d", 4, 2}, {"a/b/e", 1, 0}},
         {{"a", 15, true, 0},
          {"a/b", 11, true, 0},
          {"a/b/c.bin", 10, false, 0},
          {"a/b/e", 1, false, 0},
          {"a/d", 4, false, 2}}},
        {"upper case before lower, UTF-8 after ASCII",
         {{"\xc3\xa9t\xc3\xa9", 1, 0}, {"b", 2, 0}, {"B", 3, 0}, {"z", 4, 0}},
         {{"B", 3, false, 0}, {"b", 2, false, 0}, {"z", 4, false, 0}, {"\xc3\xa9t\xc3\xa9", 1, false, 0}}},
        {"a prefix comes first", {{"ab", 1, 0}, {"a", 2, 0}}, {{"a", 2, false, 0}, {"ab", 1, false, 0}}},
        {"totals beyond 32 bits",
         {{"d/x", 3ull << 31, 0}, {"d/y", 3ull << 31, 0}},
         {{"d", 3ull << 32, true, 0}, {"d/x", 3ull << 31, false, 0}, {"d/y", 3ull << 31, false, 0}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_table_entries(c.rows), c.entries) << c.name;
    }
}

TEST(FileTable, StateLooks) {
    EXPECT_EQ(file_state_look(0), (FileStateLook{Tone::Plain, "\u2014", Tone::Dimmed}));
    EXPECT_EQ(file_state_look(1), (FileStateLook{Tone::Amber, "downloading\u2026", Tone::Amber}));
    EXPECT_EQ(file_state_look(2), (FileStateLook{Tone::Green, "\u2714 synced", Tone::Green}));
}

}  // namespace
}  // namespace brenmoor
