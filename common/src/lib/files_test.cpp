/*
 * Runs the file functions against real files. The fixture gives each test a randomly named folder
 * under the system's temporary directory and removes it afterwards. Tests fill it with a plain
 * stream and read back through read_whole_file, so the other tests lean on the one that checks
 * reading. Several also compare the folder's full list of names, where a leftover temporary file
 * would show.
 */
#include "lib/files.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("brenmoor-files-" + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void write(const fs::path& path, const std::string& text) {
        // The stream closes when this helper returns, so the bytes are in the file before a test
        // reads it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string read(const fs::path& path) {
        auto text = read_whole_file(path);
        // The message after << is evaluated only when the check fails; on a success, error() would
        // throw.
        EXPECT_TRUE(text.ok()) << text.error().text();
        return text ? *text : std::string();
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(path_text(entry.path().filename()));
        // Directory iteration has no specified order, so sorting makes the list comparable.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
};

TEST_F(FilesTest, ReadsEveryByteOrSaysWhyNot) {
    std::string bytes(200 * 1024 + 3, '\0');  // several read buffers, NUL and high bytes included
    // The cast keeps the low byte: i = 37 gives 259, stored as 3. As 7 is odd, each run of 256
    // bytes holds every byte value once.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    write(dir_ / "data.bin", bytes);
    EXPECT_EQ(read(dir_ / "data.bin"), bytes);
    write(dir_ / "empty", "");
    EXPECT_EQ(read(dir_ / "empty"), "");

    EXPECT_EQ(read_whole_file(dir_ / "missing").error().text(), "cannot open: No such file or directory");
    EXPECT_EQ(read_whole_file(dir_).error().text(), "is a directory");
}

TEST_F(FilesTest, WritingAtomicallyReplacesTheWholeFileAndLeavesNoTemporary) {
    const fs::path path = dir_ / u8"réglages.ini";
    ASSERT_TRUE(write_file_atomically(path, std::string(10000, 'x')).ok());
    EXPECT_EQ(read(path), std::string(10000, 'x'));
    // The explicit length keeps the NUL and the "b" after it. Being shorter than the first
    // contents, this also shows that no old tail remains.
    ASSERT_TRUE(write_file_atomically(path, std::string("a\0b", 3)).ok());
    EXPECT_EQ(read(path), std::string("a\0b", 3));
    EXPECT_EQ(names(), std::vector<std::string>{"r\xC3\xA9glages.ini"});
}

#ifndef _WIN32
TEST_F(FilesTest, WritingAtomicallyKeepsThePermissionsOfTheReplacedFile) {
    const fs::path path = dir_ / "private.ini";
    write(path, "old");
    // Narrower than what a new file commonly gets, so the check below relies on the mode being
    // copied.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_file_atomically(path, "new").ok());
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read(path), "new");
}
#endif

TEST_F(FilesTest, WritingAtomicallyIntoAMissingFolderNamesTheTemporaryFile) {
    const fs::path path = dir_ / "missing" / "state.json";
    const Status written = write_file_atomically(path, "{}");
    ASSERT_FALSE(written.ok());
    const std::string error = written.error().text();
    // The random digits differ on each run, so only the text before and after them is compared.
    EXPECT_TRUE(error.starts_with("cannot create " + path_text(path) + ".")) << error;
    EXPECT_TRUE(error.ends_with(".tmp: No such file or directory")) << error;
    EXPECT_TRUE(names().empty());
}

TEST_F(FilesTest, ReplacingMovesTheFinishedFileOverTheOldOne) {
    write(dir_ / "game.pak.ptdl", "new contents");
    write(dir_ / "game.pak", "old");
    ASSERT_TRUE(replace_file(dir_ / "game.pak.ptdl", dir_ / "game.pak").ok());
    EXPECT_EQ(read(dir_ / "game.pak"), "new contents");
    EXPECT_EQ(names(), std::vector<std::string>{"game.pak"});

    ASSERT_TRUE(replace_file(dir_ / "game.pak", dir_ / "fresh.pak").ok()) << "no file to replace";
    EXPECT_EQ(names(), std::vector<std::string>{"fresh.pak"});

    // A missing source makes the rename fail, and the existing target must keep its contents.
    const Status missing = replace_file(dir_ / "gone.ptdl", dir_ / "fresh.pak");
    ASSERT_FALSE(missing.ok());
    EXPECT_FALSE(missing.error().text().empty());
    EXPECT_EQ(read(dir_ / "fresh.pak"), "new contents");
}

TEST_F(FilesTest, ReplacingAFolderFailsAndKeepsBoth) {
    write(dir_ / "a.ptdl", "data");
    fs::create_directory(dir_ / "a");
    fs::create_directory(dir_ / "a" / "child");
    // A regular file cannot be renamed over a folder.
    EXPECT_FALSE(replace_file(dir_ / "a.ptdl", dir_ / "a").ok());
    // The extra parentheses stop the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "a.ptdl"}));
}

}  // namespace
}  // namespace brenmoor
