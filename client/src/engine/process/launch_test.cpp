/*
 * Checks the steps from a command line to a started game: splitting it and appending the player's
 * options, announcing the result, finding the program and, for Windows, joining the words into one
 * quoted line. The launch tests use only command lines that fail, so no process is started; they
 * show which step failed by whether the console line was written. Program lookup has three
 * outcomes that callers must keep apart: a path in the playtest folder, an empty value that leaves
 * the word to the system's search, and an error.
 */
#include "process/launch.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/files.hpp"
#include "scratch_dir.hpp"

namespace brenmoor {
namespace {

using ::testing::ElementsAreArray;
using harness::ScratchDir;
using harness::write_file;

using Words = std::vector<std::string>;

// The whole word list is compared, so the order of the appended options counts as well as their
// values.
TEST(LaunchWords, SplitsAndAppendsThePlayerOptions) {
    struct Case {
        const char* name;
        std::string command_line;
        LaunchOptions options;
        Words words;
    };
    // Limits covered: the largest 32-bit width prints unsigned, a height of 0 is still passed on,
    // and an empty name becomes "New001". Quotes do not group: "C:\My Games\x" splits at its space
    // into two words, each keeping its one quote.
    const std::vector<Case> cases = {
        {"example", "game.exe -window", {"Alice", 1920, 1080, true, false},
         {"game.exe", "-window", "-borderless", "-width", "1920", "-height", "1080", "-name", "Alice"}},
        {"borderless off: six words after the manifest's", "game.exe", {"Bob", 800, 600, false, false},
         {"game.exe", "-width", "800", "-height", "600", "-name", "Bob"}},
        {"empty name", "game.exe", {"", 1, 2, false, false},
         {"game.exe", "-width", "1", "-height", "2", "-name", "New001"}},
        {"maximize adds nothing", "game.exe", {"M", 4294967295u, 0, false, true},
         {"game.exe", "-width", "4294967295", "-height", "0", "-name", "M"}},
        {"runs of white space", " \t bin/game.x86_64\t\t-a   -b \r\n", {"N", 1, 1, false, false},
         {"bin/game.x86_64", "-a", "-b", "-width", "1", "-height", "1", "-name", "N"}},
        {"no quoting", R"(game.exe "C:\My Games\x" \"q\")", {"N", 1, 1, false, false},
         {"game.exe", R"("C:\My)", R"(Games\x")", R"(\"q\")", "-width", "1", "-height", "1", "-name", "N"}},
    };
    for (const auto& c : cases) {
        auto words = launch_words(c.command_line, c.options);
        ASSERT_TRUE(words.ok()) << c.name;
        EXPECT_THAT(*words, ElementsAreArray(c.words)) << c.name;
    }
}

// White space alone counts as blank, including line ends. The options are defaults, so an error
// here shows that the option words alone never make up a command.
TEST(LaunchWords, BlankCommandLineFails) {
    for (const char* blank : {"", "   ", " \t\r\n "}) {
        auto words = launch_words(blank, {});
        ASSERT_FALSE(words.ok()) << '"' << blank << '"';
        EXPECT_EQ(words.error().text(), "playtest has no command line configured");
    }
}

// The words are built before anything is announced, so a launch that fails at this step leaves the
// sink uncalled.
TEST(LaunchGame, BlankCommandLineWritesNoConsoleLine) {
    std::string console;
    auto started = launch_game("   ", ".", {}, [&](std::string text) { console += text; });
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().text(), "playtest has no command line configured");
    EXPECT_EQ(console, "");
}

// The line is rebuilt from the words, so the outer spaces of " bin/missing -x " are gone while the
// program keeps its folder. It is written although the lookup then fails, so the player can see
// what was tried.
TEST(LaunchGame, ConsoleLineShowsTheProgramAsTypedEvenWhenItIsMissing) {
    ScratchDir dir;
    std::string console;
    auto started = launch_game(" bin/missing -x ", dir.path, {"Alice", 640, 480, true, false},
                               [&](std::string text) { console += text; });
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(console, "> bin/missing -x -borderless -width 640 -height 480 -name Alice\n");
    EXPECT_EQ(started.error().text(),
              "program not found in the playtest folder: " + (dir.path / "bin/missing").string());
}

// Both kinds of slash separate on every platform, since a manifest may hold Windows paths. "bin/"
// has nothing after its last separator, so the whole word is kept rather than giving an empty
// name.
TEST(ProgramName, FileNamePartAsTyped) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"game.exe", "game.exe"},
        {"bin/game.x86_64", "game.x86_64"},
        {R"(bin\win64\Game.exe)", "Game.exe"},
        {"a/b\\c", "c"},
        {"bin/", "bin/"},
        {"./run.sh", "run.sh"},
    };
    for (const auto& [word, name] : cases) EXPECT_EQ(program_name(word), name) << word;
}

// The outer result tells failure from success; the optional inside tells a file found in the
// folder from a bare word left to the search.
TEST(ResolveProgram, FolderFileThenSeparatorRuleThenSearch) {
    ScratchDir dir;
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "tool");
    write_file(dir / "bin" / "game", "x");
    write_file(dir / "launcher", "x");

    auto in_folder = resolve_program("bin/game", dir.path);
    ASSERT_TRUE(in_folder.ok());
    ASSERT_TRUE(in_folder->has_value());
    EXPECT_TRUE((*in_folder)->is_absolute());
    EXPECT_TRUE(std::filesystem::equivalent(**in_folder, dir / "bin" / "game"));

    auto bare_in_folder = resolve_program("launcher", dir.path);
    ASSERT_TRUE(bare_in_folder.ok());
    EXPECT_TRUE(bare_in_folder->has_value());

    // Any separator ties the word to the playtest folder, and a backslash counts on every
    // platform. "tool/" names an existing folder, but a folder is no program, so it fails too.
    for (const char* missing : {"bin/other", "bin\\game2", "tool/"}) {
        auto r = resolve_program(missing, dir.path);
        ASSERT_FALSE(r.ok()) << missing;
        EXPECT_EQ(r.error().text(), "program not found in the playtest folder: " + (dir / missing).string());
    }

    // Words that lead out of the playtest folder name no program in it, even when the file exists.
    write_file(dir.path.parent_path() / (dir.path.filename().string() + "-outside"), "x");
    // The file is a sibling of the scratch folder, named after it so that parallel runs with
    // different folders do not share it.
    const std::string outside = "../" + dir.path.filename().string() + "-outside";
    // Tried once as a "../" path and once as an absolute path. In the expected message, joining an
    // absolute path to the folder yields just the absolute path.
    for (const std::string& out : {outside, (dir.path.parent_path() / (dir.path.filename().string() + "-outside")).string()}) {
        auto r = resolve_program(out, dir.path);
        ASSERT_FALSE(r.ok()) << out;
        EXPECT_EQ(r.error().text(), "program not found in the playtest folder: " + path_text(dir.path / path_from_utf8(out)));
    }
#ifndef _WIN32
    // A link in the playtest folder that leads out of it: neither started nor made executable.
    std::filesystem::create_symlink("/bin/sh", dir / "bin" / "shell");
    // The second word passes through ".." but still ends at the same link, so checking the text of
    // the path is not enough: the link has to be followed.
    for (const char* word : {"bin/shell", "bin/../bin/shell"}) {
        auto r = resolve_program(word, dir.path);
        EXPECT_FALSE(r.ok()) << word;
    }
#endif
    // This file lies beside the scratch folder and not in it, so it is removed by hand.
    std::filesystem::remove(dir.path.parent_path() / (dir.path.filename().string() + "-outside"));

    // A bare word naming a folder or nothing in the playtest folder is left to the search.
    for (const char* bare : {"tool", "sh"}) {
        auto r = resolve_program(bare, dir.path);
        ASSERT_TRUE(r.ok()) << bare;
        EXPECT_FALSE(r->has_value()) << bare;
    }
}

TEST(WindowsCommandLine, QuotesByTheUsualRules) {
    struct Case {
        Words words;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"game.exe"}, "game.exe"},
        {{"game.exe", ""}, R"(game.exe "")"},
        {{"a b"}, R"("a b")"},
        {{"a\tb"}, "\"a\tb\""},
        {{"a\nb"}, "\"a\nb\""},
        {{R"(say "hi")"}, R"("say \"hi\"")"},
        {{R"(C:\dir\)"}, R"(C:\dir\)"},
        {{R"(C:\my dir\)"}, R"("C:\my dir\\")"},
        {{R"(C:\my dir\\)"}, R"("C:\my dir\\\\")"},
        {{R"(a\"b)"}, R"("a\\\"b")"},
        {{R"(a\\"b)"}, R"("a\\\\\"b")"},
        {{R"(\\server\share)"}, R"(\\server\share)"},
        {{"\""}, R"("\"")"},
        {{R"("C:\My)", R"(Games\x")"}, R"("\"C:\My" "Games\x\"")"},
        {{"C:\\Program Files\\G\\game.exe", "-name", "Zoë"}, "\"C:\\Program Files\\G\\game.exe\" -name Zoë"},
    };
    for (const auto& c : cases) EXPECT_EQ(windows_command_line(c.words), c.line) << c.line;
}

}  // namespace
}  // namespace brenmoor
