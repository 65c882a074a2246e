// Crash reports against a hostile playtest folder: names that climb out, links, hard links, a
// FIFO, a folder swapped for a link and a dump for a FIFO after the walk, a huge sparse dump. Nothing outside the
// folder is read or changed, and no entry name leaves the unpacking folder.
#include "process/crash_report.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scratch_dir.hpp"
#include "testing/zip_entries.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::read_file;
using harness::ScratchDir;
using harness::write_file;
using testing_support::zip_entries;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSecret = "session_token=the-testers-secret";

struct HostileFolder {
    ScratchDir dir;
    fs::path game = dir / "playtest";
    fs::path crashes = game / "Saved" / "Crashes";
    fs::path outside = dir / "outside";
    std::map<fs::path, std::string> outside_files = {
        {dir / "client.ini", kSecret},
        {outside / "token.key", kSecret},
        {outside / "Crashes" / "swapped.dmp", kSecret},
    };

    HostileFolder() {
        fs::create_directories(crashes);
        fs::create_directories(outside / "Crashes");
        for (const auto& [path, bytes] : outside_files) write_file(path, bytes);
        // Names that read as paths out of the folder once '\' is taken for a separator.
        write_file(crashes / "..\\..\\..\\client.ini", "");
        write_file(crashes / "..\\..\\..\\outside\\token.key", "");
        write_file(game / "Saved\\Logs\\crash.dmp", "a real dump");
        write_file(crashes / "swapped.dmp", "inside");
        write_file(game / "late.dmp", "a dump that becomes a FIFO");
        fs::create_symlink(dir / "client.ini", crashes / "link.dmp");
        fs::create_hard_link(outside / "token.key", crashes / "hard.dmp");
        EXPECT_EQ(::mkfifo((crashes / "pipe.dmp").c_str(), 0600), 0);
        // 3 GiB that take no disk: past the bound, left out without a read.
        write_file(crashes / "huge.dmp", "");
        fs::resize_file(crashes / "huge.dmp", std::uintmax_t{3} << 30);
    }
};

CrashReport report_of_a_crash() {
    return {"alpha", "Alpha", 1, {"game.sh"}, "signal 11 (SIGSEGV)", 1, 2, "console\n"};
}

TEST(CrashReportConfinement, NothingOutsideIsReadAndNoEntryNameLeavesTheUnpackingFolder) {
    HostileFolder f;
    // The walk is over; then the folder of the dumps is moved aside and a link to a folder
    // outside, holding a dump of the same name, takes its place.
    const std::vector<std::string> candidates = crash_dump_candidates(f.game);
    fs::rename(f.crashes, f.game / "Saved" / "Kept");
    fs::create_directory_symlink(f.outside / "Crashes", f.crashes);
    // And a dump becomes a FIFO, which an open that waited would hang on.
    fs::remove(f.game / "late.dmp");
    ASSERT_EQ(::mkfifo((f.game / "late.dmp").c_str(), 0600), 0);

    const auto zip = write_crash_report_of(report_of_a_crash(), f.game, f.dir / "reports", candidates);
    ASSERT_TRUE(zip.ok()) << zip.error().text();
    const auto entries = zip_entries(*zip);
    for (const auto& [name, bytes] : entries) {
        EXPECT_THAT(bytes, Not(HasSubstr("the-testers-secret"))) << name;
        EXPECT_EQ(name.find(".."), std::string::npos) << name;
        EXPECT_EQ(name.find('\\'), std::string::npos) << name;
        EXPECT_NE(name.front(), '/') << name;
    }
    EXPECT_EQ(entries.at("dumps/Saved_Logs_crash.dmp"), "a real dump");
    EXPECT_EQ(entries.size(), 3u) << "report.txt, console.txt and the one dump still in place";
    const std::string report = entries.at("report.txt");
    for (const char* left_out : {"swapped.dmp", "huge.dmp", "hard.dmp", ".._.._.._client.ini"}) {
        EXPECT_THAT(report, HasSubstr(std::string("Dump left out: dumps/Saved/Crashes/") + left_out + " (")) << report;
    }
    EXPECT_THAT(report, HasSubstr("is a link")) << report;
    EXPECT_THAT(report, HasSubstr("Dump left out: dumps/late.dmp (not a regular file that can be read)")) << report;
    for (const auto& [path, bytes] : f.outside_files) EXPECT_EQ(read_file(path), bytes) << path;
}

TEST(CrashReportConfinement, LinksHardLinksFifosAndHugeDumpsAreLeftOutOfAReportThatStillComes) {
    HostileFolder f;
    const auto zip = write_crash_report(report_of_a_crash(), f.game, f.dir / "reports");
    ASSERT_TRUE(zip.ok()) << zip.error().text();
    const auto entries = zip_entries(*zip);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : entries) {
        names.push_back(name);
        EXPECT_THAT(bytes, Not(HasSubstr("the-testers-secret"))) << name;
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAre(
                           "report.txt", "console.txt", "dumps/Saved_Logs_crash.dmp", "dumps/late.dmp",
                           "dumps/Saved/Crashes/.._.._.._client.ini", "dumps/Saved/Crashes/.._.._.._outside_token.key",
                           "dumps/Saved/Crashes/swapped.dmp"));
    EXPECT_EQ(entries.at("dumps/Saved/Crashes/.._.._.._client.ini"), "") << "the file of that name, not the one outside";
    EXPECT_EQ(entries.at("dumps/Saved/Crashes/swapped.dmp"), "inside");
    const std::string report = entries.at("report.txt");
    EXPECT_THAT(report, HasSubstr("Dump left out: dumps/Saved/Crashes/hard.dmp (a file with other names"));
    EXPECT_THAT(report, HasSubstr("Dump left out: dumps/Saved/Crashes/huge.dmp (3221225472 bytes"));
    EXPECT_THAT(report, Not(HasSubstr("link.dmp"))) << "a link is no dump: the walk does not follow it";
    EXPECT_THAT(report, Not(HasSubstr("pipe.dmp"))) << "nor is a FIFO";
    for (const auto& [path, bytes] : f.outside_files) EXPECT_EQ(read_file(path), bytes) << path;
}

}  // namespace
}  // namespace brenmoor
