// The process starter with real Windows processes (run under Wine here): a stand-in game built
// for Windows (process_test_child.exe, next to this test program) copied into a scratch
// playtest folder, and a system tool.
#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process/console.hpp"
#include "process/crash_report.hpp"
#include "process/game_process.hpp"
#include "testing/eventually.hpp"
#include "scratch_dir.hpp"

namespace brenmoor {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing_support::eventually;
using harness::ScratchDir;
using harness::write_file;

// Processes start slowly under Wine.
constexpr auto kWinePatience = 20s;

namespace fs = std::filesystem;

// Gathers what a game writes. The sink captures this object by address and runs on the reader
// threads, so the object must stay in place and outlive them, and the text is touched under the
// mutex while output can still arrive.
struct Captured {
    std::mutex mutex;
    std::string text;
    ConsoleSink sink() {
        return [this](std::string chunk) {
            std::lock_guard lock(mutex);
            text += chunk;
        };
    }
    // Returns a copy made under the lock, so a comparison never reads a string that a reader is
    // still growing.
    std::string get() {
        std::lock_guard lock(mutex);
        return text;
    }
};

// A null module handle means the running test program itself, so the child is found beside it
// whatever the current directory is.
fs::path child_program() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / L"process_test_child.exe";
}

// Two digits a byte, high half first: 0xC3 gives "c3". Looping with unsigned char keeps bytes
// above 0x7F from turning into negative indexes.
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Each test gets its own folder and its own copy of the child. The started processes are locals of
// the test bodies, so they are destroyed before the output buffer and the scratch folder they use.
struct GameProcessWin32 : ::testing::Test {
    ScratchDir scratch;
    // A folder name with a space and a non-ASCII letter, so paths cross the UTF-16 border.
    fs::path dir = scratch.path / fs::path(u8"Spiel Ordner \u00fc");
    Captured output;

    void SetUp() override {
        fs::create_directories(dir / "bin");
        fs::copy_file(child_program(), dir / "bin" / "game.exe");
    }

    // A failed start is recorded but does not leave the test: the caller gets an empty
    // StartedProcess and goes on, because a helper that returns a value cannot use the fatal
    // assertions.
    StartedProcess start(const std::vector<std::string>& words, bool maximize = false) {
        auto started = start_game_process(words, dir, maximize, output.sink());
        if (!started.ok()) ADD_FAILURE() << started.error().text();
        return started.ok() ? std::move(started).value() : StartedProcess{};
    }

    // Both waits are needed before the output is compared: the processes can be gone while a
    // reader still has bytes of the pipe to deliver.
    void finish(GameProcess& game) {
        EXPECT_TRUE(wait_for_game_end(game, kWinePatience));
        EXPECT_TRUE(wait_for_output_end(game, kWinePatience));
    }
};

// The expected output is one hex line per argument, which keeps empty words, tabs and non-ASCII
// letters distinguishable. The words cover the hard quoting cases: backslashes before a quote,
// backslashes at the end, and a lone quote.
TEST_F(GameProcessWin32, ArgumentsSurviveTheCommandLineRoundTrip) {
    const std::vector<std::string> words = {
        "bin/game.exe", "args", "", "two words", "tab\there", R"(say "hi")", R"(C:\dir\)", R"(C:\my dir\)",
        R"(C:\my dir\\)", R"(a\"b)", R"(a\\"b)", R"(\\server\share)", "\"", R"("C:\My)", "Zo\u00eb-\u65e5\u672c"};
    auto started = start(words);
    EXPECT_EQ(started.program, "game.exe");
    finish(started.process);

    std::string expected;
    // The child is expected to see its absolute path as argument zero, not the word as typed.
    // Normalizing turns the forward slash of "bin/game.exe" into a backslash, and the UTF-8 bytes
    // are copied one by one because a char8_t string does not convert to std::string.
    const std::u8string full = fs::absolute(dir / "bin/game.exe").lexically_normal().u8string();
    expected += hex(std::string(full.begin(), full.end())) + "\n";
    // Starts at 1 because the program's line is already there; the mode word "args" is itself one
    // of the expected lines.
    for (std::size_t i = 1; i < words.size(); ++i) expected += hex(words[i]) + "\n";
    EXPECT_EQ(output.get(), expected);
    EXPECT_EQ(game_exit_code(started.process), 0u);
}

// Two threads read the two streams, so their relative order is not fixed and each line is looked
// for separately. EF BF BD is the UTF-8 form of U+FFFD, the replacement character.
TEST_F(GameProcessWin32, OutputOfBothStreamsArrivesAndInvalidUtf8IsReplaced) {
    auto started = start({"bin\\game.exe", "streams"});
    finish(started.process);
    const std::string text = output.get();
    EXPECT_THAT(text, HasSubstr("to-stdout\n"));
    EXPECT_THAT(text, HasSubstr("to-stderr\n"));
    EXPECT_THAT(text, HasSubstr("bad \xEF\xBF\xBD byte\n"));
}

TEST_F(GameProcessWin32, StandardInputIsAtEndOfFile) {
    auto started = start({"bin/game.exe", "stdin"});
    finish(started.process);
    EXPECT_EQ(output.get(), "stdin-at-eof\n");
}

TEST_F(GameProcessWin32, StartsInThePlaytestFolderAndMaximizedOnRequest) {
    const std::u8string folder = fs::absolute(dir).u8string();
    const std::string cwd = "cwd=" + std::string(folder.begin(), folder.end()) + "\n";
    {
        // The inner scope destroys the first process record before the buffer is reused for the
        // second start.
        auto started = start({"bin/game.exe", "startup"}, true);
        finish(started.process);
        EXPECT_EQ(output.get(), "show=" + std::to_string(SW_SHOWMAXIMIZED) + "\n" + cwd);
    }
    // No lock is taken here: the first run's output has ended, and the second run's readers do not
    // exist yet.
    output.text.clear();
    auto started = start({"bin/game.exe", "startup"}, false);
    finish(started.process);
    EXPECT_EQ(output.get(), "show=-\n" + cwd);
}

// The number is passed to the child as its exit code: 3221225477 is 0xC0000005, the Windows status
// for an access violation. Windows has no signals, so the crash must be recognized from the code
// alone.
TEST_F(GameProcessWin32, AnAccessViolationIsACrash) {
    auto started = start({"bin/game.exe", "exit", "3221225477"});
    finish(started.process);
    ASSERT_EQ(game_exit_code(started.process), 3221225477u);
    EXPECT_EQ(exit_status_text(game_exit_code(started.process)), "exit code 3221225477 (0xC0000005)");
    EXPECT_EQ(game_exit_signal(started.process), std::nullopt);
    EXPECT_TRUE(is_crash({game_exit_code(started.process), game_exit_signal(started.process)}));
}

// The main process exits with 3 while its child lives on. An exit code is therefore no proof that
// the game is over: game_is_running stays true until the last process has gone.
TEST_F(GameProcessWin32, RunsUntilTheChildItLeftBehindExits) {
    auto started = start({"bin/game.exe", "parent"});
    GameProcess& game = started.process;
    ASSERT_TRUE(eventually([&] { return game_exit_code(game).has_value(); }, kWinePatience));
    EXPECT_EQ(game_exit_code(game), 3u);
    EXPECT_TRUE(game_is_running(game));

    // The child left behind waits for this file, so it cannot finish before the checks above have
    // run.
    write_file(dir / "release", "");
    finish(game);
    EXPECT_FALSE(game_is_running(game));
    EXPECT_THAT(output.get(), HasSubstr("parent-done\n"));
    EXPECT_THAT(output.get(), HasSubstr("child-done\n"));
}

// The "release" file is never written here, so the child left behind has no reason to end by
// itself, and the missing "child-done" shows that it was stopped, not that it finished.
TEST_F(GameProcessWin32, TerminateEndsTheGameAndTheChildItLeftBehind) {
    auto started = start({"bin/game.exe", "parent"});
    GameProcess& game = started.process;
    ASSERT_TRUE(eventually([&] { return game_exit_code(game).has_value(); }, kWinePatience));
    ASSERT_TRUE(game_is_running(game));

    terminate_game(game);
    finish(game);
    EXPECT_FALSE(game_is_running(game));
    EXPECT_THAT(output.get(), ::testing::Not(HasSubstr("child-done")));
}

// Runs the waiting mode directly as the main process, so the exit code 1 comes from the
// termination and not from the program.
TEST_F(GameProcessWin32, TerminateEndsTheMainProcessWithExitCodeOne) {
    auto started = start({"bin/game.exe", "child"});
    ASSERT_TRUE(game_is_running(started.process));
    terminate_game(started.process);
    finish(started.process);
    EXPECT_EQ(game_exit_code(started.process), 1u);
}

// "cmd" has no separator and no file of that name is in the playtest folder, so it goes to the
// system's search. The reported program name stays as typed, without an extension.
TEST_F(GameProcessWin32, BareSystemToolStartsThroughTheSearch) {
    auto started = start({"cmd", "/c", "echo", "through-the-search"});
    EXPECT_EQ(started.program, "cmd");
    finish(started.process);
    EXPECT_THAT(output.get(), HasSubstr("through-the-search"));
}

// A word with a separator must exist in the folder and fails with the full path; a bare word gets
// as far as CreateProcessW. The system's own message varies, so only its prefix is fixed.
TEST_F(GameProcessWin32, FailuresNameTheirCause) {
    auto missing = start_game_process({"bin\\missing.exe"}, dir, false, output.sink());
    ASSERT_FALSE(missing.ok());
    const std::u8string path = (dir / "bin\\missing.exe").u8string();
    EXPECT_EQ(missing.error().text(),
              "program not found in the playtest folder: " + std::string(path.begin(), path.end()));

    auto unknown = start_game_process({"brenmoor-no-such-tool"}, dir, false, output.sink());
    ASSERT_FALSE(unknown.ok());
    EXPECT_THAT(unknown.error().text(), ::testing::MatchesRegex("CreateProcessW: .+"));
}

}  // namespace
}  // namespace brenmoor
