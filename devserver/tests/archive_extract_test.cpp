/*
 * Checks the two rules that keep unpacked archives inside their folder: safe_entry_path turns an
 * entry name into a relative path or refuses it, and link_stays_inside judges a link by the entry
 * that holds it. Both are tested as pure string functions, with tables of cases and no files on
 * disk.
 */
#include "archive_extract.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenmoor::devserver {
namespace {

// Backslashes count as separators, and "." and empty components vanish. Only a component that is
// exactly ".." is refused, so "a..b/..c" passes. Drive prefixes are refused even without a slash.
TEST(ArchiveEntries, NamesBecomePathsBelowTheFolderOrAreRefused) {
    struct Case {
        const char* name;
        const char* path;  // nullptr: refused
    };
    for (const Case& c : std::vector<Case>{{"Game/bin/x.dll", "Game/bin/x.dll"},
                                           {"Game\\bin\\x.dll", "Game/bin/x.dll"},
                                           {"./a//b/./c", "a/b/c"},
                                           {"dir/", "dir"},
                                           {"a..b/..c", "a..b/..c"},
                                           {"../x", nullptr},
                                           {"a/../../x", nullptr},
                                           {"a\\..\\x", nullptr},
                                           {"/etc/x", nullptr},
                                           {"\\\\server\\share\\x", nullptr},
                                           {"C:x", nullptr},
                                           {"c:/x", nullptr}}) {
        const auto path = safe_entry_path(c.name);
        if (c.path == nullptr) {
            EXPECT_FALSE(path) << c.name;
        } else {
            ASSERT_TRUE(path) << c.name << ": " << path.error().text();
            EXPECT_EQ(*path, c.path) << c.name;
        }
    }
}

// Targets resolve from the entry's own folder. From "Game/lib" two ".." reach the top, so
// "../../top.txt" is inside and a third climbs out.
TEST(ArchiveEntries, ALinkMayPointAnywhereInsideButNotOut) {
    struct Case {
        const char* entry;
        const char* target;
        bool inside;
    };
    for (const Case& c : std::vector<Case>{{"Game/lib/a.so", "b.so", true},
                                           {"Game/lib/a.so", "../bin/x", true},
                                           {"Game/lib/a.so", "../../top.txt", true},
                                           {"Game/lib/a.so", "../../../x", false},
                                           {"a.so", "../x", false},
                                           {"a.so", "/etc/passwd", false},
                                           {"a.so", "C:\\x", false},
                                           {"a.so", "", false}}) {
        EXPECT_EQ(link_stays_inside(c.entry, c.target), c.inside) << c.entry << " -> " << c.target;
    }
}

}  // namespace
}  // namespace brenmoor::devserver
