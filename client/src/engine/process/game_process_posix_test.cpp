// The process starter with real processes: shell scripts written into a scratch playtest folder
// (without execute permission, as the sync leaves them) and system tools.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "process/game_process.hpp"
#include "process/launch.hpp"
#include "testing/eventually.hpp"
#include "scratch_dir.hpp"

// Most tests follow one path: write a script into the scratch folder, start it, wait, then compare
// the collected text, the exit code and the state of the process group. Output reaches `Captured`
// from reader threads, so its whole text is settled only after `finish`. Where a test must act
// while the game is alive, the script loops until a file named `release` appears, so the test
// decides when it ends. Some tests also ask the system directly with `kill` and `waitpid`, to see
// what the process starter left behind.
extern char** environ;

namespace brenmoor {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using ::testing::HasSubstr;
using harness::read_file;
using harness::ScratchDir;
using harness::write_file;

// Collects what the two reader threads pass on.
struct Captured {
    // Guards `text`: both reader threads may append while the test thread polls it.
    std::mutex mutex;
    std::string text;
    // The returned function keeps a pointer to this object, which therefore has to outlive the
    // readers. As a fixture member it is destroyed after the locals of the test body.
    ConsoleSink sink() {
        return [this](std::string chunk) {
            std::lock_guard lock(mutex);
            text += chunk;
        };
    }
    // Returns a copy made under the lock, so the caller can compare it while readers still append.
    std::string get() {
        std::lock_guard lock(mutex);
        return text;
    }
};

struct GameProcessPosix : ::testing::Test {
    ScratchDir dir;
    Captured output;

    // A failed start is recorded without stopping the test body, which goes on with an empty
    // record. Tests that expect an error call `start_game_process` themselves.
    StartedProcess start(const std::vector<std::string>& words) {
        auto started = start_game_process(words, dir.path, false, output.sink());
        if (!started.ok()) ADD_FAILURE() << started.error().text();
        return started.ok() ? std::move(started).value() : StartedProcess{};
    }

    // Runs to the end and waits for its last output.
    void finish(GameProcess& game) {
        // Both waits are needed: when the processes have ended, the readers may still hold bytes
        // they have not passed on.
        EXPECT_TRUE(wait_for_game_end(game, 10s));
        EXPECT_TRUE(wait_for_output_end(game, 10s));
    }
};

TEST_F(GameProcessPosix, ScriptWithoutExecutePermissionRunsInThePlaytestFolderWithItsWords) {
    write_file(dir / "game.sh",
               "#!/bin/sh\n"
               "echo \"cwd=$(pwd)\"\n"
               "echo \"argv0=$0\"\n"
               "for word in \"$@\"; do echo \"[$word]\"; done\n"
               "exit 7\n");
    // The unmatched quote is kept as an ordinary character, so the typed text yields the words
    // `"quoted` and `-borderless`. The launch settings add their own `-borderless`, which is why
    // it appears twice below.
    auto started = launch_game("game.sh \"quoted -borderless", dir.path, {"Zoë", 1280, 720, true, false},
                               output.sink());
    ASSERT_TRUE(started.ok()) << started.error().text();
    EXPECT_EQ(started->program, "game.sh");
    finish(started->process);
    EXPECT_EQ(game_exit_code(started->process), 7u);

    // The launcher's line comes first; the game's output follows from the reader threads.
    const std::string console = output.get();
    EXPECT_THAT(console, ::testing::StartsWith("> game.sh \"quoted -borderless -borderless -width 1280 "
                                               "-height 720 -name Zoë\n"));
    // The script's `pwd` is compared with the path after symbolic links are resolved, as the
    // scratch folder may be reached through one. The `argv0` check uses the absolute path with
    // links left in place.
    const auto full = std::filesystem::canonical(dir.path).string();
    EXPECT_THAT(console, HasSubstr("cwd=" + full + "\n"));
    EXPECT_THAT(console, HasSubstr("argv0=" + std::filesystem::absolute(dir / "game.sh").string() + "\n"));
    EXPECT_THAT(console, HasSubstr("[\"quoted]\n[-borderless]\n[-borderless]\n[-width]\n[1280]\n[-height]\n"
                                   "[720]\n[-name]\n[Zoë]\n"));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "game.sh").c_str(), &info), 0);
    // Starting the script gave its owner the execute permission, and that change stays on the
    // file.
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
}

TEST_F(GameProcessPosix, OutputOfBothStreamsArrivesAndInvalidUtf8IsReplaced) {
    // The doubled backslashes leave `\377` in the script, which `printf` turns into the byte 0xFF.
    // That byte never occurs in valid UTF-8.
    write_file(dir / "game.sh",
               "#!/bin/sh\n"
               "echo to-stdout\n"
               "echo to-stderr >&2\n"
               "printf 'bad \\377 byte\\n'\n");
    auto started = start({"game.sh"});
    finish(started.process);
    const std::string text = output.get();
    // Each stream has its own reader, so their relative order is not fixed and each text is looked
    // for separately.
    EXPECT_THAT(text, HasSubstr("to-stdout\n"));
    EXPECT_THAT(text, HasSubstr("to-stderr\n"));
    // The single bad byte becomes the three bytes EF BF BD, the UTF-8 form of the replacement
    // character U+FFFD.
    EXPECT_THAT(text, HasSubstr("bad \xEF\xBF\xBD byte\n"));
    EXPECT_EQ(game_exit_code(started.process), 0u);
}

TEST_F(GameProcessPosix, StandardInputIsAtEndOfFile) {
    // `read` fails at once at end of file and the `else` branch runs. With an open, silent
    // standard input the script would wait instead.
    write_file(dir / "game.sh",
               "#!/bin/sh\n"
               "if read line; then echo \"read: $line\"; else echo stdin-at-eof; fi\n");
    auto started = start({"game.sh"});
    finish(started.process);
    EXPECT_EQ(output.get(), "stdin-at-eof\n");
}

TEST_F(GameProcessPosix, BareSystemToolStartsThroughTheSearchPath) {
    // The word has no slash and the scratch folder holds no such file, so the lookup goes on to
    // the search path.
    auto started = start({"echo", "through", "the", "path"});
    EXPECT_EQ(started.program, "echo");
    finish(started.process);
    EXPECT_EQ(output.get(), "through the path\n");
    EXPECT_EQ(game_exit_code(started.process), 0u);
}

TEST_F(GameProcessPosix, FailuresNameTheirCauseAndStartNothing) {
    // A word with a slash is looked up in the playtest folder only, and the error gives the full
    // path that was tried.
    auto missing = start_game_process({"bin/game", "-x"}, dir.path, false, output.sink());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "program not found in the playtest folder: " + (dir / "bin/game").string());

    // A bare name missing from the folder is left to `posix_spawnp`, so the error carries that
    // call's name and the system's message.
    auto unknown = start_game_process({"brenmoor-no-such-tool"}, dir.path, false, output.sink());
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().text(), "posix_spawnp: No such file or directory");

    // This file is found, but it has neither a `#!` line nor a program format the system knows, so
    // the spawn itself fails.
    write_file(dir / "not-a-program", "just text\n");
    auto not_program = start_game_process({"not-a-program"}, dir.path, false, output.sink());
    ASSERT_FALSE(not_program.ok());
    EXPECT_EQ(not_program.error().text(), "posix_spawn: Exec format error");
}

// The game leaves a child behind: the group is still running after the main process ended.
constexpr const char* kParentOfChild =
    "#!/bin/sh\n"
    "(while [ ! -e release ]; do sleep 0.02; done; echo child-done) &\n"
    "echo $! > child.pid\n"
    "echo parent-done\n"
    "exit 3\n";

TEST_F(GameProcessPosix, RunsUntilTheChildItLeftBehindExits) {
    write_file(dir / "game.sh", kParentOfChild);
    auto started = start({"game.sh"});
    GameProcess& game = started.process;
    // The exit code appears once the main process ends, while the background loop still waits for
    // `release`.
    ASSERT_TRUE(eventually([&] { return game_exit_code(game).has_value(); }));
    EXPECT_EQ(game_exit_code(game), 3u);
    EXPECT_TRUE(game_is_running(game));
    // Asked twice on purpose: the first answer must not use up the state the second one depends
    // on.
    EXPECT_TRUE(game_is_running(game));

    write_file(dir / "release", "");
    finish(game);
    EXPECT_FALSE(game_is_running(game));
    // The exit code is still known after the whole group has gone.
    EXPECT_EQ(game_exit_code(game), 3u);
    EXPECT_THAT(output.get(), HasSubstr("child-done\n"));
}

TEST_F(GameProcessPosix, TerminateEndsTheGameAndTheChildItLeftBehind) {
    write_file(dir / "game.sh", kParentOfChild);
    auto started = start({"game.sh"});
    GameProcess& game = started.process;
    ASSERT_TRUE(eventually([&] { return game_exit_code(game).has_value(); }));
    // The script writes `child.pid` before it exits, so the file is complete once an exit code is
    // known.
    const pid_t child = std::stoi(read_file(dir / "child.pid"));
    ASSERT_TRUE(game_is_running(game));

    terminate_game(game);
    // Checked without waiting: the group must already be gone when `terminate_game` returns.
    // Nobody created `release`, so the child could not have ended by itself.
    EXPECT_FALSE(game_is_running(game));
    EXPECT_TRUE(wait_for_output_end(game, 10s));
    // Reaped by the client, so the process is gone entirely.
    EXPECT_EQ(::kill(child, 0), -1);
    // Signal 0 only tests whether the process exists. A zombie would still be found, so ESRCH
    // shows that it was reaped too.
    EXPECT_EQ(errno, ESRCH);
    EXPECT_THAT(output.get(), ::testing::Not(HasSubstr("child-done")));
}

TEST_F(GameProcessPosix, TerminatedMainProcessHasNoExitCode) {
    // `exec` replaces the shell with `sleep`, so the main process itself is what gets terminated.
    write_file(dir / "game.sh", "#!/bin/sh\necho started\nexec sleep 60\n");
    auto started = start({"game.sh"});
    // Makes sure the script is really running before it is terminated.
    ASSERT_TRUE(eventually([&] { return output.get() == "started\n"; }));
    terminate_game(started.process);
    EXPECT_FALSE(game_is_running(started.process));
    // A process ended by a signal has no exit code to report. On Windows the same step yields exit
    // code 1.
    EXPECT_EQ(game_exit_code(started.process), std::nullopt);
}

TEST_F(GameProcessPosix, WatchingTheGameLeavesTheClientsOtherChildrenAlone) {
    write_file(dir / "game.sh", "#!/bin/sh\nexit 0\n");
    char* const argv[] = {const_cast<char*>("true"), nullptr};
    pid_t other = -1;
    // Spawned directly, so the process starter knows nothing of this child and must not collect
    // its status.
    ASSERT_EQ(::posix_spawnp(&other, "true", nullptr, nullptr, argv, environ), 0);

    auto started = start({"game.sh"});
    finish(started.process);
    // `true` has long ended by now; its zombie is still there for its own waiter.
    int status = -1;
    // If watching the game waited for just any child, it could have taken this status, and this
    // call would fail with -1.
    EXPECT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status));
}

TEST_F(GameProcessPosix, DroppingTheRecordLeavesTheGameRunningAndWriting) {
    write_file(dir / "game.sh",
               "#!/bin/sh\n"
               "echo $$ > game.pid\n"
               "echo started\n"
               "while [ ! -e release ]; do sleep 0.02; done\n"
               "echo nobody reads this\n"
               "echo nor this >&2\n"
               "exit 5\n");
    {
        auto started = start({"game.sh"});
        ASSERT_TRUE(eventually([&] { return output.get() == "started\n"; }));
        GameProcess moved = std::move(started.process);
        // A moved-from record no longer holds a game and answers that nothing is running; the new
        // owner answers for it.
        EXPECT_FALSE(game_is_running(started.process));
        EXPECT_TRUE(game_is_running(moved));
    }
    // The readers were joined without waiting for the game, which still runs, and writing to
    // output nobody reads any more (as after the client exits) does not kill it.
    const pid_t pid = std::stoi(read_file(dir / "game.pid"));
    EXPECT_EQ(::kill(pid, 0), 0);
    write_file(dir / "release", "");
    int status = -1;
    // The test collects the process itself, which works only because dropping the record did not
    // wait for it.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    // Exit code 5 shows that the script got past both writes to pipes without a reader; a SIGPIPE
    // would have ended it earlier.
    EXPECT_EQ(WEXITSTATUS(status), 5);
    // Nothing written after the record was dropped reached the sink.
    EXPECT_EQ(output.get(), "started\n");
}

}  // namespace
}  // namespace brenmoor
