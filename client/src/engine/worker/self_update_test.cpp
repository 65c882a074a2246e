// Self-update decisions (file names, the checksum header, progress lines) and the file steps on
// real files in a scratch folder: the swap and the clean-up at the next start.
#include "worker/self_update.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/files.hpp"
#include "scratch_dir.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using harness::ScratchDir;
void put(const fs::path& path, std::string_view bytes) { harness::write_file(path, bytes); }
std::string contents(const fs::path& path) { return harness::read_file(path); }

TEST(UpdatePaths, NamesBesideTheRunningExecutable) {
    struct Case {
        const char* running;
        const char* fresh;
        const char* download;
        const char* old;
    };
    const Case cases[] = {
        {"dir/app.exe", "dir/app.new.exe", "dir/app.new.exe.ptdl", "dir/app.old.exe"},
        {"dir/brenmoor", "dir/brenmoor.new", "dir/brenmoor.new.ptdl", "dir/brenmoor.old"},
        // Only the last dot starts the extension.
        {"dir/my.app.exe", "dir/my.app.new.exe", "dir/my.app.new.exe.ptdl", "dir/my.app.old.exe"},
        // A name that is all extension keeps it as its stem.
        {"dir/.hidden", "dir/.hidden.new", "dir/.hidden.new.ptdl", "dir/.hidden.old"},
        // No file name at all: the stem "brenmoor".
        {"dir/", "dir/brenmoor.new", "dir/brenmoor.new.ptdl", "dir/brenmoor.old"},
        {"Büro/Spiel.exe", "Büro/Spiel.new.exe", "Büro/Spiel.new.exe.ptdl", "Büro/Spiel.old.exe"},
    };
    for (const Case& c : cases) {
        const UpdatePaths paths = update_paths(path_from_utf8(c.running));
        SCOPED_TRACE(c.running);
        EXPECT_EQ(paths.running, path_from_utf8(c.running));
        EXPECT_EQ(paths.fresh, path_from_utf8(c.fresh));
        EXPECT_EQ(paths.download, path_from_utf8(c.download));
        EXPECT_EQ(paths.old, path_from_utf8(c.old));
    }
}

TEST(UpdatePaths, UndecodableNameIsTakenAsText) {
    const UpdatePaths paths = update_paths(fs::path("dir") / path_from_utf8("a\xff" "b"));
    EXPECT_EQ(path_text(paths.fresh.filename()), "a\xEF\xBF\xBD" "b.new");
}

TEST(ExpectedHash, HeaderTextIsTakenUnchangedOrRefused) {
    const std::string none = "the server sent no checksum with the client download";
    struct Case {
        std::optional<std::string> header;
        std::string result;  // the hash, or the error text
    };
    const std::string lower(64, 'a');
    const Case cases[] = {
        {lower, lower},
        // Letter case and odd lengths are not judged here: the comparison decides.
        {std::string(64, 'A'), std::string(64, 'A')},
        {"abc", "abc"},
        {"a\tb", "a\tb"},
        {"", ""},
        {std::nullopt, none},
        {"abc\x01", none},
        {"abc\x7f", none},
        {"\xc3\xa9", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.value_or("(missing)"));
        auto hash = expected_hash(c.header);
        EXPECT_EQ(hash ? *hash : hash.error().text(), c.result);
    }
}

// Feeds chunks and collects the lines that would be sent.
std::vector<std::string> progress_lines(std::optional<std::uint64_t> declared, const std::vector<std::uint64_t>& chunks) {
    UpdateProgress progress = start_progress(declared);
    std::vector<std::string> lines;
    for (const auto chunk : chunks) {
        if (auto line = advance_progress(progress, chunk)) lines.push_back(*line);
    }
    return lines;
}

TEST(UpdateProgress, OneLineForTheFirstChunkAndOnePerWholeMib) {
    // 10 MiB in 64 KiB pieces with a declared length.
    const std::vector<std::uint64_t> ten_mib(160, 65536);
    const auto lines = progress_lines(10 * kMiB, ten_mib);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines.front(), "Downloading update — 64.0 KiB / 10.0 MiB");
    EXPECT_EQ(lines[1], "Downloading update — 1.0 MiB / 10.0 MiB");
    EXPECT_EQ(lines.back(), "Downloading update — 10.0 MiB / 10.0 MiB");
}

TEST(UpdateProgress, LinesByDeclaredLengthAndChunking) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> declared;
        std::vector<std::uint64_t> chunks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no declared length", std::nullopt, {100, kMiB, 1}, {"Downloading update — 100 B", "Downloading update — 1.0 MiB"}},
        {"a declared zero counts as none", 0, {5}, {"Downloading update — 5 B"}},
        {"an empty first chunk is still the first report", 10, {0, 10}, {"Downloading update — 0 B / 10 B"}},
        {"a chunk that skips whole MiB gives one line", 5 * kMiB, {1, 3 * kMiB, kMiB}, 
         {"Downloading update — 1 B / 5.0 MiB", "Downloading update — 3.0 MiB / 5.0 MiB",
          "Downloading update — 4.0 MiB / 5.0 MiB"}},
        {"more than declared keeps counting", 1, {1, kMiB}, {"Downloading update — 1 B / 1 B", "Downloading update — 1.0 MiB / 1 B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(progress_lines(c.declared, c.chunks), c.lines);
    }
}

struct SwapFolder {
    ScratchDir dir;
    UpdatePaths paths = update_paths(dir.path / "app.exe");
};

TEST(SwapInUpdate, NewFileTakesTheRunningNameAndTheOldOneIsSetAside) {
    SwapFolder f;
    put(f.paths.running, "old build");
    put(f.paths.fresh, "new build");
    put(f.paths.old, "stale from an earlier update");
    ASSERT_TRUE(swap_in_update(f.paths).ok());
    EXPECT_EQ(contents(f.paths.running), "new build");
    EXPECT_EQ(contents(f.paths.old), "old build");
    EXPECT_FALSE(fs::exists(f.paths.fresh));
}

TEST(SwapInUpdate, FailedInstallPutsTheRunningExecutableBack) {
    SwapFolder f;
    put(f.paths.running, "old build");
    // No new file: the second rename fails after the first has happened.
    const Status swapped = swap_in_update(f.paths);
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error().chain.front(), "installing the downloaded executable");
    EXPECT_EQ(contents(f.paths.running), "old build");
    EXPECT_FALSE(fs::exists(f.paths.old));
}

TEST(SwapInUpdate, MissingRunningExecutableFailsBeforeTouchingTheNewFile) {
    SwapFolder f;
    put(f.paths.fresh, "new build");
    const Status swapped = swap_in_update(f.paths);
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error().chain.front(), "moving the running executable aside");
    EXPECT_EQ(contents(f.paths.fresh), "new build");
}

TEST(CleanUpdateLeftovers, RemovesTheNewAndTheOldFileOnly) {
    SwapFolder f;
    put(f.paths.running, "current");
    put(f.paths.fresh, "left by a failed install");
    put(f.paths.old, "previous");
    put(f.paths.download, "partial download");
    clean_update_leftovers_beside(f.paths.running);
    EXPECT_EQ(contents(f.paths.running), "current");
    EXPECT_FALSE(fs::exists(f.paths.fresh));
    EXPECT_FALSE(fs::exists(f.paths.old));
    // The next download truncates it; start-up leaves it.
    EXPECT_TRUE(fs::exists(f.paths.download));
    // Nothing there: nothing to do, nothing fails.
    clean_update_leftovers_beside(f.paths.running);
}

// An old "file" that is a folder with something in it cannot be deleted until it is emptied,
// like an old executable whose process has not ended yet.
TEST(CleanUpdateLeftovers, OldFileThatCannotGoYetIsRetried) {
    SwapFolder f;
    fs::create_directories(f.paths.old);
    put(f.paths.old / "held", "x");
    std::jthread release([&] {
        std::this_thread::sleep_for(milliseconds(250));
        fs::remove(f.paths.old / "held");
    });
    // Pauses of a second: the release has nine seconds to come, however late its thread runs.
    const auto begin = std::chrono::steady_clock::now();
    clean_update_leftovers_beside(f.paths.running, milliseconds(1000));
    EXPECT_FALSE(fs::exists(f.paths.old));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, milliseconds(200));
}

TEST(CleanUpdateLeftovers, GivesUpSilentlyAfterTenTries) {
    SwapFolder f;
    fs::create_directories(f.paths.old);
    put(f.paths.old / "held", "x");
    const auto begin = std::chrono::steady_clock::now();
    clean_update_leftovers_beside(f.paths.running, milliseconds(20));
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(fs::exists(f.paths.old / "held"));
    // Nine pauses between ten tries.
    EXPECT_GE(took, milliseconds(9 * 20));
    EXPECT_LT(took, milliseconds(10 * 20 + 2000));
}

}  // namespace
}  // namespace brenmoor
