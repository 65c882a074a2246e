// Links met by the platform file layer: listed as links, never followed, never written through.
#include "sync/local_files.hpp"

#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

#include "lib/files.hpp"
#include "scratch_dir.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::read_file;
using harness::ScratchDir;
using harness::write_file;

// Each entry misleads a listing that follows links: one link to a folder, one to a file and one to
// a name that does not exist, beside a fifo that is no link at all.
TEST(LinksInThePlaytestFolder, AreListedAsLinksWhateverTheyPointAt) {
    ScratchDir dir;
    fs::create_directories(dir / "outside" / "folder");
    write_file(dir / "outside" / "file", "x");
    fs::create_directories(dir / "p");
    fs::create_symlink(dir / "outside" / "folder", dir / "p" / "folder-link");
    fs::create_symlink(dir / "outside" / "file", dir / "p" / "file-link");
    fs::create_symlink(dir / "outside" / "nothing", dir / "p" / "dangling");
    ASSERT_EQ(::mkfifo((dir / "p" / "fifo").c_str(), 0600), 0);

    auto entries = list_folder(dir / "p");
    ASSERT_TRUE(entries.has_value());
    std::map<std::string, EntryKind> kinds;
    // Keyed by name, so the comparison does not depend on the order in which the folder is listed.
    for (const auto& entry : *entries) kinds[entry.name.string()] = entry.kind;
    EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"folder-link", EntryKind::link},
                                                       {"file-link", EntryKind::link},
                                                       {"dangling", EntryKind::link},
                                                       {"fifo", EntryKind::other}}));
    // The target is a regular file, so `regular` would come out true if the look followed the
    // link.
    const LocalLook look = look_at(dir / "p" / "file-link");
    EXPECT_TRUE(look.exists);
    EXPECT_FALSE(look.regular);
}

TEST(LinksInThePlaytestFolder, AreNeverWrittenThrough) {
    ScratchDir dir;
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "p" / "real");
    write_file(dir / "outside" / "victim", "outside bytes");
    fs::create_symlink(dir / "outside", dir / "p" / "data");
    fs::create_symlink(dir / "outside" / "victim", dir / "p" / "real" / "x.ptdl");
    fs::create_symlink(dir / "outside" / "victim", dir / "p" / "real" / "final");

    // `create` is true here: had the link `data` been followed, `sub` would have appeared in the
    // outside folder, which the last check of this step rules out.
    auto through = open_parent_inside(dir / "p", "data/sub/x", true);
    ASSERT_FALSE(through.ok());
    EXPECT_EQ(through.error().text(), path_text(dir / "p" / "data") + " is a link; nothing is written through it");
    EXPECT_FALSE(fs::exists(dir / "outside" / "sub"));

    // A link at the temporary name is removed itself; the new file is made in its place.
    auto folder = open_parent_inside(dir / "p", "real/x", false);
    // Only `real` is entered as a folder. The last component, `x`, is not opened, so the later
    // calls name their own files inside `real`.
    ASSERT_TRUE(folder.ok());
    auto file = create_new_file(*folder, "x.ptdl");
    ASSERT_TRUE(file.ok()) << file.error().text();
    ASSERT_TRUE(write_new_file(*file, "new").ok());
    ASSERT_TRUE(close_new_file(*file).ok());
    EXPECT_FALSE(fs::is_symlink(dir / "p" / "real" / "x.ptdl"));
    // Writing through the old link would have put "new" here.
    EXPECT_EQ(read_file(dir / "outside" / "victim"), "outside bytes");

    // A link at the final name is not replaced, nor is its target.
    auto moved = move_in(*folder, "x.ptdl", "final");
    // By now `x.ptdl` is a regular file, so the refusal can only come from the link at `final`.
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().text(), path_text(dir / "p" / "real" / "final") + " is a link; nothing is written through it");
    EXPECT_TRUE(fs::is_symlink(dir / "p" / "real" / "final"));

    // Removing a folder or file never goes through a link either.
    auto top = open_parent_inside(dir / "p", "data", false);
    // A path without a slash has no folder to enter, so this opens `p` itself, and the link `data`
    // is first met by the removal below.
    ASSERT_TRUE(top.ok());
    remove_empty_folder_in(*top, "data");
    // The removal returns nothing, so its effect is read from the disk: the link stays, and so
    // does the file behind it.
    EXPECT_TRUE(fs::is_symlink(dir / "p" / "data"));
    EXPECT_EQ(read_file(dir / "outside" / "victim"), "outside bytes");
}

}  // namespace
}  // namespace brenmoor
