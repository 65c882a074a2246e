// The platform file layer's decisions and its behaviour on real files, links included: the same
// tests run natively and, built for Windows, under Wine.
#include "sync/local_files.hpp"

#include <gtest/gtest.h>

#include "lib/files.hpp"
#include "scratch_dir.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::read_file;
using harness::ScratchDir;
using harness::write_file;

TEST(EntryKind, AnyReparsePointIsALinkWhateverElseItsAttributesSay) {
    struct Case {
        std::uint32_t attributes;
        EntryKind kind;
    };
    const Case cases[] = {
        {0x80, EntryKind::file},            // NORMAL
        {0x20, EntryKind::file},            // ARCHIVE
        {0x01 | 0x02 | 0x04, EntryKind::file},  // READONLY, HIDDEN, SYSTEM
        {0x10, EntryKind::folder},          // DIRECTORY
        {0x10 | 0x400, EntryKind::link},    // junction, directory link, mount point
        {0x400, EntryKind::link},           // file symbolic link
        {0x20 | 0x400 | 0x200, EntryKind::link},  // sparse cloud placeholder
        {0x40, EntryKind::other},           // DEVICE
    };
    for (const auto& c : cases) EXPECT_EQ(entry_kind_from_attributes(c.attributes), c.kind) << c.attributes;
}

TEST(InsideFolder, CreatesMissingFoldersAndReplacesAnExistingFileWithANewOne) {
    ScratchDir dir;
    auto folder = open_parent_inside(dir.path, "a/b/c.txt", true);
    ASSERT_TRUE(folder.ok()) << folder.error().text();
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    EXPECT_EQ(last_component("a/b/c.txt"), fs::path("c.txt"));

    write_file(dir / "a" / "b" / "c.txt.ptdl", "a leftover, longer than the new content");
    auto file = create_new_file(*folder, "c.txt.ptdl");
    ASSERT_TRUE(file.ok()) << file.error().text();
    ASSERT_TRUE(write_new_file(*file, "fresh").ok());
    ASSERT_TRUE(close_new_file(*file).ok());
    ASSERT_TRUE(move_in(*folder, "c.txt.ptdl", "c.txt").ok());
    EXPECT_EQ(read_file(dir / "a" / "b" / "c.txt"), "fresh");
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "c.txt.ptdl"));

    // Without `create`, a missing folder is an error and nothing is made.
    EXPECT_FALSE(open_parent_inside(dir.path, "x/y.txt", false).ok());
    EXPECT_FALSE(fs::exists(dir / "x"));
    // A file where a folder should be.
    write_file(dir / "plain", "x");
    auto through_file = open_parent_inside(dir.path, "plain/y.txt", true);
    ASSERT_FALSE(through_file.ok());
    EXPECT_EQ(through_file.error().text(), path_text(dir / "plain") + " is not a folder");

    // A folder at the temporary name is never removed to make room.
    fs::create_directories(dir / "a" / "b" / "d.ptdl" / "inner");
    EXPECT_FALSE(create_new_file(*folder, "d.ptdl").ok());
    EXPECT_TRUE(fs::exists(dir / "a" / "b" / "d.ptdl" / "inner"));
}

// What a delta reads its old version through, and how a stray moves to its new place.
TEST(InsideFolder, OpensAFileToReadAndMovesOneBetweenFolders) {
    ScratchDir dir;
    fs::create_directories(dir / "old" / "sub");
    write_file(dir / "old" / "pack.bin", "old bytes");
    auto old_folder = open_parent_inside(dir.path, "old/pack.bin", false);
    ASSERT_TRUE(old_folder.ok()) << old_folder.error().text();
    auto open = open_to_read(*old_folder, "pack.bin");
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->size, 9u);
    std::string bytes(9, '\0');
    EXPECT_EQ(read_open_file_at(open->file, 4, std::span<char>(bytes.data(), bytes.size())).value(), 5u);
    EXPECT_EQ(bytes.substr(0, 5), "bytes");
    EXPECT_FALSE(open_to_read(*old_folder, "missing.bin").has_value());
    EXPECT_FALSE(open_to_read(*old_folder, "sub").has_value()) << "a folder is not read";
    EXPECT_TRUE(fs::exists(dir / "old" / "sub")) << "and is left as it is";
    open.reset();

    auto new_folder = open_parent_inside(dir.path, "new/deeper/pack.bin", true);
    ASSERT_TRUE(new_folder.ok()) << new_folder.error().text();
    write_file(dir / "new" / "deeper" / "pack.bin", "what was there");
    ASSERT_TRUE(move_between(*old_folder, "pack.bin", *new_folder, "pack.bin").ok());
    EXPECT_EQ(read_file(dir / "new" / "deeper" / "pack.bin"), "old bytes");
    EXPECT_FALSE(fs::exists(dir / "old" / "pack.bin"));
    EXPECT_FALSE(move_between(*old_folder, "pack.bin", *new_folder, "again.bin").ok()) << "nothing left to move";
}

TEST(InsideFolder, ListsFilesAndFoldersByKind) {
    ScratchDir dir;
    fs::create_directories(dir / "sub");
    write_file(dir / "f.txt", "x");
    auto entries = list_folder(dir.path);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 2u);
    for (const auto& entry : *entries) {
        EXPECT_EQ(entry.kind, entry.name == "sub" ? EntryKind::folder : EntryKind::file) << entry.name;
    }
    EXPECT_FALSE(list_folder(dir / "missing").has_value());
}

}  // namespace
}  // namespace brenmoor
