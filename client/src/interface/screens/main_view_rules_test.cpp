/*
 * Checks the main view's decisions as plain functions, with no window or frame drawn. Most tests
 * are tables: each row holds the inputs and the whole expected result, and a loop compares the two
 * and prints the row's name on a mismatch. Results are compared with the defaulted == of the view
 * structs, so order, enabled flags and folder marks all count. The tests share no state, so a row
 * can be added or moved without touching the others.
 */
#include "screens/main_view_rules.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

// Name and the last field are fixed because no case here varies them; the buttons are checked
// against slug, state and build. The slug matters only when it is compared with the running
// game's.
PlaytestSummary playtest(std::string slug, PlaytestState state, BuildStatus build) {
    return {std::move(slug), "Name", state, build, 1};
}

TEST(CardButtons, ByRoleStateBuildRunningAndBusy) {
    using enum PlaytestState;
    using enum BuildStatus;
    using B = CardButton;
    // Both lists are in the order card_buttons returns them, rightmost button first, so Start
    // Playtest stands before Sync although it is drawn to its right.
    const std::vector<CardButtonView> sync_only{{B::Sync, true}, {B::Verify, true}};
    const std::vector<CardButtonView> start_and_sync{{B::StartPlaytest, true}, {B::Sync, true}, {B::Verify, true}};
    struct Case {
        const char* name;
        PlaytestSummary playtest;
        std::optional<std::string> role;
        std::optional<std::string_view> running;
        bool busy;
        std::vector<CardButtonView> buttons;
        // These two come last and have defaults, so rows for a playtest that is not installed can
        // leave them out. A new field without a default would have to go before them.
        bool installed = false;
        bool elsewhere = false;
    };
    // Start needs a ready build and either an open playtest or a role that may enter early. A
    // pending one starts for "Developer" but not for "developer", and a failed build withholds
    // Start even from a Developer. Busy keeps the same buttons and only disables them, except
    // Force Stop, which stays enabled.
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
        {"busy disables all", playtest("a", Open, Ready), "Guest", {}, true,
         {{B::StartPlaytest, false}, {B::Sync, false}, {B::Verify, false}}},
        {"another game runs: no second game, but its own files", playtest("b", Open, Ready), "Guest", "a", false,
         {{B::StartPlaytest, false}, {B::Sync, true}, {B::Verify, true}, {B::RemoveFiles, true}}, true},
        {"installed", playtest("a", Pending, Ready), "Guest", {}, false,
         {{B::Sync, true}, {B::Verify, true}, {B::RemoveFiles, true}}, true},
        {"installed, busy", playtest("a", Pending, Ready), "Guest", {}, true,
         {{B::Sync, false}, {B::Verify, false}, {B::RemoveFiles, false}}, true},
        {"this game runs, installed", playtest("a", Open, Ready), "Guest", "a", false, {{B::ForceStop, true}}, true},
        {"installed elsewhere", playtest("a", Pending, Ready), "Guest", {}, false,
         {{B::Sync, true}, {B::Verify, true}, {B::RemoveFiles, true}, {B::Move, true}}, true, true},
        {"installed elsewhere, its game runs", playtest("a", Open, Ready), "Guest", "a", false, {{B::ForceStop, true}},
         true, true},
        {"this game runs", playtest("a", Open, Ready), "Guest", "a", false, {{B::ForceStop, true}}},
        {"this game runs while busy", playtest("a", Closed, Failed), "Guest", "a", true,
         {{B::ForceStop, true}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(card_buttons(c.playtest, c.role, {c.running, c.busy, c.installed, c.elsewhere}), c.buttons) << c.name;
    }
}

TEST(MainViewLabels, Table) {
    EXPECT_EQ(state_label(PlaytestState::Closed), "[Closed]");
    EXPECT_EQ(state_label(PlaytestState::Pending), "[Pending]");
    EXPECT_EQ(state_label(PlaytestState::Open), "[Open]");
    EXPECT_EQ(build_label(BuildStatus::Building), "(building)");
    EXPECT_EQ(build_label(BuildStatus::Failed), "(failed)");
    EXPECT_EQ(build_label(BuildStatus::Ready), std::nullopt);
    // Zero drops the brackets altogether, so the label never reads "Console (0)".
    EXPECT_EQ(console_tab_label(0), "Console");
    EXPECT_EQ(console_tab_label(1), "Console (1)");
    EXPECT_EQ(console_tab_label(20000), "Console (20000)");
    EXPECT_EQ(installed_label(std::nullopt), "Not installed");
    // A size of 0 still means installed; only an absent size gives "Not installed".
    EXPECT_EQ(installed_label(0), "Installed, 0 B");
    EXPECT_EQ(installed_label(1536), "Installed, 1.5 KiB");
}

TEST(FilesSection, HeaderAndFetchOnce) {
    using enum FileSyncState;
    const std::vector<FileRow> empty;
    // 1000 + 536 = 1536 bytes, which is 1.5 KiB. The total covers both rows whatever their state.
    const std::vector<FileRow> two{{"a.txt", 1000, NotPresent}, {"b/c", 536, Present}};
    // 3 GiB + 2 GiB does not fit in 32 bits, so a narrower sum would show a wrong total here.
    const std::vector<FileRow> big{{"x", 3ull << 30, Present}, {"y", 2ull << 30, NotPresent}};
    EXPECT_EQ(files_header_label(nullptr), "Files");
    EXPECT_EQ(files_header_label(&empty), "0 Files, 0 B");
    EXPECT_EQ(files_header_label(&two), "2 Files, 1.5 KiB");
    EXPECT_EQ(files_header_label(&big), "2 Files, 5.0 GiB");

    using enum FilesBody;
    // The flag only matters while there is no list: the first call asks for the fetch, later ones
    // just wait. Once a list is there, its being empty or not picks the body and nothing is
    // fetched.
    EXPECT_EQ(plan_files_section(nullptr, false), (FilesSectionPlan{Loading, true}));
    EXPECT_EQ(plan_files_section(nullptr, true), (FilesSectionPlan{Loading, false}));
    // A failed fetch answers with an empty list: no second request.
    EXPECT_EQ(plan_files_section(&empty, true), (FilesSectionPlan{NoFiles, false}));
    EXPECT_EQ(plan_files_section(&two, true), (FilesSectionPlan{Table, false}));
    // A list that came with a sync before the section was opened is shown without a fetch.
    EXPECT_EQ(plan_files_section(&two, false), (FilesSectionPlan{Table, false}));
}

TEST(FileTable, FoldersInByteOrderWithTotals) {
    using enum FileSyncState;
    struct Case {
        const char* name;
        std::vector<FileRow> rows;
        std::vector<FileTableEntry> entries;
    };
    // Paths sort by byte value: '-' is 0x2D, '.' is 0x2E and '/' is 0x2F, so "a-b/c" and "a.txt"
    // both fall between folder "a" and its file "a/b.bin". A file's size goes to every folder
    // above it: "a/b" gets 10 + 1 = 11 and "a" gets 10 + 1 + 4 = 15. Bytes compare as unsigned,
    // which puts 0xC3 after 'z'. Folders keep the default NotPresent, even above a downloading
    // file.
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"a folder does not always precede its files",
         {{"a.txt", 5, Present}, {"a/b.bin", 10, Downloading}, {"a-b/c", 1, NotPresent}},
         {{"a", 10, true, NotPresent},
          {"a-b", 1, true, NotPresent},
          {"a-b/c", 1, false, NotPresent},
          {"a.txt", 5, false, Present},
          {"a/b.bin", 10, false, Downloading}}},
        {"nested folders add to every level",
         {{"a/b/c.bin", 10, NotPresent}, {"a/d", 4, Present}, {"a/b/e", 1, NotPresent}},
         {{"a", 15, true, NotPresent},
          {"a/b", 11, true, NotPresent},
          {"a/b/c.bin", 10, false, NotPresent},
          {"a/b/e", 1, false, NotPresent},
          {"a/d", 4, false, Present}}},
        {"upper case before lower, UTF-8 after ASCII",
         {{"\xc3\xa9t\xc3\xa9", 1, NotPresent}, {"b", 2, NotPresent}, {"B", 3, NotPresent}, {"z", 4, NotPresent}},
         {{"B", 3, false, NotPresent}, {"b", 2, false, NotPresent}, {"z", 4, false, NotPresent}, {"\xc3\xa9t\xc3\xa9", 1, false, NotPresent}}},
        {"a prefix comes first", {{"ab", 1, NotPresent}, {"a", 2, NotPresent}}, {{"a", 2, false, NotPresent}, {"ab", 1, false, NotPresent}}},
        {"totals beyond 32 bits",
         {{"d/x", 3ull << 31, NotPresent}, {"d/y", 3ull << 31, NotPresent}},
         {{"d", 3ull << 32, true, NotPresent}, {"d/x", 3ull << 31, false, NotPresent}, {"d/y", 3ull << 31, false, NotPresent}}},
    };
    for (const Case& c : cases) {
        // The entries' paths point into c.rows, which outlives the comparison; they are compared
        // by content, not by address.
        EXPECT_EQ(file_table_entries(c.rows), c.entries) << c.name;
    }
}

TEST(FileTable, StateLooks) {
    using enum FileSyncState;
    // A file that is not present keeps a plain path and only its dash is dimmed, while the other
    // two states colour path and text alike.
    EXPECT_EQ(file_state_look(NotPresent), (FileStateLook{Tone::Plain, "\u2014", Tone::Dimmed}));
    EXPECT_EQ(file_state_look(Downloading), (FileStateLook{Tone::Amber, "downloading\u2026", Tone::Amber}));
    EXPECT_EQ(file_state_look(Present), (FileStateLook{Tone::Green, "\u2714 synced", Tone::Green}));
}

}  // namespace
}  // namespace brenmoor
