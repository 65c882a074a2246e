// Crash reports: what counts as a crash, which files are dumps, and the ZIP file itself, read
// back with libarchive.
#include "process/crash_report.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/files.hpp"
#include "scratch_dir.hpp"
#include "testing/zip_entries.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::read_file;
using harness::ScratchDir;
using harness::write_file;
using testing_support::zip_entries;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Takes Unix seconds, the unit crash_dumps_since compares. The file clock may count from another
// epoch, so the value goes through from_sys rather than being used as a raw count.
void set_mtime(const fs::path& file, std::chrono::seconds since_epoch) {
    fs::last_write_time(file, std::chrono::file_clock::from_sys(std::chrono::sys_seconds{since_epoch}));
}

TEST(CrashReport, CrashStatusesAndTheirTexts) {
    // Each row gives the code first and the signal second, with empty braces for an absent one. A
    // crash needs both top bits of the code: 0x80000003 & 0xC0000000 is 0x80000000, which is not
    // the mask, so that row is false, while 0xFFFFFFFF passes. Signal 64 has no case in
    // signal_name, so its text is the number alone.
    const struct {
        GameExit exit;
        bool crash;
        std::string text;
    } cases[] = {
        {{0u, {}}, false, "exit code 0 (0x00000000)"},
        {{1u, {}}, false, "exit code 1 (0x00000001)"},
        {{0x80000003u, {}}, false, "exit code 2147483651 (0x80000003)"},  // a warning status, not an error
        {{0xC0000005u, {}}, true, "exit code 3221225477 (0xC0000005)"},
        {{0xC0000409u, {}}, true, "exit code 3221226505 (0xC0000409)"},
        {{0xFFFFFFFFu, {}}, true, "exit code 4294967295 (0xFFFFFFFF)"},
        {{{}, SIGSEGV}, true, "signal " + std::to_string(SIGSEGV) + " (SIGSEGV)"},
        {{{}, SIGABRT}, true, "signal " + std::to_string(SIGABRT) + " (SIGABRT)"},
        {{{}, 64}, true, "signal 64"},
        {{{}, {}}, false, "no exit code available"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_crash(c.exit), c.crash) << c.text;
        EXPECT_EQ(game_exit_text(c.exit), c.text);
    }
}

TEST(CrashReport, FileNameIsTheSlugMadeSafeAndTheEndTimeInUtc) {
    EXPECT_EQ(report_file_name("alpha", 1781627400), "alpha-20260616-163000.zip");
    // The two dots and the slash give the three leading underscores; the backslash and the colon
    // give one each.
    EXPECT_EQ(report_file_name("../evil\\name:1", 0), "___evil_name_1-19700101-000000.zip");
    // An empty slug falls back to "playtest"; 86399 is the last second of the first Unix day.
    EXPECT_EQ(report_file_name("", 86399), "playtest-19700101-235959.zip");
    const fs::path temp = fs::temp_directory_path();
    EXPECT_EQ(reports_folder_beside(temp / "client.ini"), temp / "reports");
    // A bare file name has an empty parent path, so the settings path must be made absolute before
    // its parent is taken.
    EXPECT_EQ(reports_folder_beside("client.ini"), fs::current_path() / "reports");
}

TEST(CrashReport, DumpsAreTheNewDumpFilesAndEverythingBelowCrashes) {
    ScratchDir dir;
    const fs::path game = dir / "playtest";
    fs::create_directories(game / "Saved" / "Crashes" / "run1");
    fs::create_directories(game / "logs");
    const std::chrono::seconds started{1'800'000'000};
    for (const char* name : {"game.dmp", "logs/old.dmp", "logs/x.MDMP", "a.crash", "Saved/Crashes/run1/ctx.xml",
                             "Saved/Crashes/run1/minidump", "game.exe", "notes.dmp.txt"}) {
        write_file(game / path_from_utf8(name), name);
        // Set after the write, because writing the file would move its time back to now.
        set_mtime(game / path_from_utf8(name), started + std::chrono::seconds(5));
    }
    // Its name still matches, so only the time, 3600 seconds before the start, keeps it out.
    set_mtime(game / "logs" / "old.dmp", started - std::chrono::hours(1));
    // ElementsAre checks order too: the sort compares bytes, so "S" (0x53) comes before "a"
    // (0x61). The two files in run1 count through their folder alone, x.MDMP matches because names
    // are lowered first, and notes.dmp.txt fails because the ending decides.
    EXPECT_THAT(crash_dumps_since(game, started.count()),
                ElementsAre("Saved/Crashes/run1/ctx.xml", "Saved/Crashes/run1/minidump", "a.crash", "game.dmp",
                            "logs/x.MDMP"));
    // A folder that does not exist yields an empty list, not an error.
    EXPECT_THAT(crash_dumps_since(dir / "missing", 0), ElementsAre());
}

TEST(CrashReport, ZipHoldsReportConsoleAndDumpsAndLeavesThePlaytestAlone) {
    ScratchDir dir;
    const fs::path game = dir / "playtest";
    fs::create_directories(game / "Crashes");
    write_file(game / "game.dmp", std::string(200'000, '\x7f'));
    write_file(game / "Crashes" / "log.txt", "crash log");
    // A start time of 0 lets the files just written pass the age check without set_mtime.
    CrashReport report{"alpha", "Alpha Test", 1781627000, {"game.exe", "-width", "800", "-name", "Bob"},
                       "exit code 3221225477 (0xC0000005)", 0, 1781627400, "line one\nline two\n"};
    const auto zip = write_crash_report(report, game, dir / "reports");
    ASSERT_TRUE(zip.ok()) << zip.error().text();
    EXPECT_EQ(*zip, dir / "reports" / "alpha-20260616-163000.zip");
    const auto entries = zip_entries(*zip);
    // report.txt, console.txt and the two dumps.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.at("console.txt"), "line one\nline two\n");
    EXPECT_EQ(entries.at("dumps/game.dmp"), std::string(200'000, '\x7f'));
    // Crashes sits at the top of the playtest folder here; it is still found because the candidate
    // check puts a "/" before the path it searches for "/Crashes/".
    EXPECT_EQ(entries.at("dumps/Crashes/log.txt"), "crash log");
    const std::string& text = entries.at("report.txt");
    EXPECT_THAT(text, HasSubstr("Exit status: exit code 3221225477 (0xC0000005)\n"));
    EXPECT_THAT(text, HasSubstr("Playtest: Alpha Test (alpha)\n"));
    // 400 seconds before the end time in the file name: 16:30:00 less 6 min 40 s.
    EXPECT_THAT(text, HasSubstr("Build: 1781627000 (20260616-162320 UTC)\n"));
    EXPECT_THAT(text, HasSubstr("Command line: game.exe -width 800 -name Bob\n"));
    EXPECT_THAT(text, HasSubstr("Client version: "));
    EXPECT_EQ(read_file(game / "game.dmp").size(), 200'000u) << "dumps stay where they are";
    // The ZIP is written under this name and renamed once complete, so a finished report leaves no
    // partial file.
    EXPECT_FALSE(fs::exists(fs::path(*zip).concat(".part")));
}

TEST(CrashReport, AReportThatCannotBeWrittenSaysWhereAndLeavesNothing) {
    ScratchDir dir;
    // A regular file in the folder's place makes create_directories fail, which ends the report
    // before any archive is opened. The playtest folder is missing as well, but that only gives an
    // empty candidate list, so the error names the reports folder.
    write_file(dir / "reports", "a file where the folder should be");
    CrashReport report;
    report.slug = "alpha";
    const auto zip = write_crash_report(report, dir / "playtest", dir / "reports");
    ASSERT_FALSE(zip.ok());
    EXPECT_THAT(zip.error().text(), HasSubstr("creating " + path_text(dir / "reports")));
    EXPECT_EQ(read_file(dir / "reports"), "a file where the folder should be");
}

}  // namespace
}  // namespace brenmoor
