#include "sync/sync_plan.hpp"

#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenmoor {
namespace {

using ::testing::ElementsAre;

// Sixty-four hex digits, the length of a BLAKE3 digest written as lower-case hex. The second
// digest differs so that a stale cache entry can be told from a good one.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

TEST(ManifestPathSafety, AcceptsPlainRelativePathsOnly) {
    struct Case {
        const char* path;
        bool safe;
    };
    // A device name is refused in any letter case, in any folder, with an extension and with a
    // space before the dot: "CON .txt" fails, while "console.txt" and "COM10" are ordinary names.
    // The literal "a\x01" "b" is split because a hex escape takes every hex digit that follows, so
    // "\x01b" would be a single character.
    const Case cases[] = {
        {"game.exe", true},
        {"bin/x.dll", true},
        {"maps/Ünder world.dat", true},
        {"a/.hidden/..x", true},
        {"", false},
        {"bin//x.dll", false},
        {"/x.dll", false},
        {"x.dll/", false},
        {"./x.dll", false},
        {"bin/./x.dll", false},
        {"../x.dll", false},
        {"bin/../../x.dll", false},
        {"..", false},
        {"bin\\x.dll", false},
        {"C:x.dll", false},
        {"data/stream:alt", false},
        // Names that are not one plain file on every platform.
        {"bin/x.dll.", false},
        {"bin./x.dll", false},
        {"x.dll ", false},
        {"dir /x.dll", false},
        {"a\x01" "b", false},
        {"tab\there", false},
        {"del\x7f", false},
        {"line\nbreak", false},
        {"CON", false},
        {"con.txt", false},
        {"data/Aux.tar.gz", false},
        {"nul", false},
        {"PRN.log", false},
        {"COM1", false},
        {"lpt9.dat", false},
        {"CONIN$", false},
        {"conout$.txt", false},
        {"CON .txt", false},
        {"COM0", true},
        {"COM10", true},
        {"COM\u00B9", false},
        {"lpt\u00B3.log", false},
        {"bin/Com\u00B2 .dll", false},
        {"COM\u2074", true},  // only the superscripts of Latin-1 are devices
        {"COM\u00B9\u00B9", true},
        {"console.txt", true},
        {"icon.png", true},
        {"lpt.txt", true},
        {"a b/c d.txt", true},
        {".x", true},
    };
    // The path is printed on failure, since the loop would otherwise not show which row broke.
    for (const auto& c : cases) EXPECT_EQ(is_safe_manifest_path(c.path), c.safe) << c.path;
}

TEST(ManifestPathSafety, FirstUnsafeOrRepeatedPathEndsTheMapping) {
    struct Case {
        std::vector<std::string> paths;
        bool fold_case;
        std::optional<std::string> unsafe;
    };
    // `unsafe` holds the path the error has to name, the first one that is malformed or repeats an
    // earlier one. In the first row "../y" is bad too, but "bin//x.dll" comes before it. No value
    // means that the whole list is accepted, as for "Game.exe" beside "game.exe" when case is not
    // folded.
    const Case cases[] = {
        {{"ok.txt", "bin//x.dll", "../y"}, false, "bin//x.dll"},
        {{"a.txt", "b.txt", "a.txt"}, false, "a.txt"},
        {{"Game.exe", "game.exe"}, false, std::nullopt},
        {{"Game.exe", "game.exe"}, true, "game.exe"},
        {{"Data/Ü.pak", "data/Ü.pak"}, true, "data/Ü.pak"},
        {{"a/b/c.txt", "a/b/d.txt"}, true, std::nullopt},
        // Unicode letters fold as NTFS folds them, beyond the lower-case mapping.
        {{"\u00C4.pak", "\u00E4.pak"}, true, "\u00E4.pak"},
        {{"\u00C4.pak", "\u00E4.pak"}, false, std::nullopt},
        {{"\u00B5s.txt", "\u03BCs.txt"}, true, "\u03BCs.txt"},       // micro sign, mu
        {{"\u03C3.txt", "\u03C2.txt"}, true, "\u03C2.txt"},          // final sigma
        // A file and its partial download's name are one file, in either order.
        {{"bin/P", "bin/P.ptdl"}, false, "bin/P.ptdl"},
        {{"P.ptdl", "P"}, false, "P.ptdl"},
        {{"P", "p.PTDL"}, true, "p.PTDL"},
        {{"P", "p.PTDL"}, false, std::nullopt},
        {{".ptdl", "a.ptdl"}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<FileEntry> files;
        for (const auto& path : c.paths) files.push_back({path, kDigestA, 1});
        const Status safe = check_manifest_paths(files, c.fold_case);
        if (c.unsafe) {
            // ASSERT rather than EXPECT, because the next line reads the error, which is there
            // only when the check failed.
            ASSERT_FALSE(safe.ok()) << *c.unsafe;
            EXPECT_EQ(safe.error().text(), "unsafe path in manifest: " + *c.unsafe);
        } else {
            EXPECT_TRUE(safe.ok()) << c.paths.front();
        }
    }
    // The result runs parallel to the file list, and only the requested indices are filled in.
    // With {1} asked for, entry 0 stays an empty path and entry 1 is joined to the root.
    const auto paths = local_paths_for("/p", {{"x", kDigestA, 1}, {"a/b/c.txt", kDigestA, 1}}, {1});
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{{}, "/p/a/b/c.txt"}));
}

TEST(LinkSet, APathReachesThroughALinkOnItsWayOrAtItsName) {
    const LinkSet exact = make_link_set({"Saved", "data/mods", "notes.txt"}, false);
    const LinkSet folded = make_link_set({"Saved", "data/mods", "notes.txt"}, true);
    struct Case {
        const char* path;
        bool exact;
        bool folded;
    };
    // Links match whole path segments: "Saved" covers "Saved/x.sav" but not "Savedgame/x", and
    // "data/mods" covers neither "data/modsx/b.pak" nor its sibling "data/x.pak". The folded set
    // differs in one row, where "saved" has to meet "Saved".
    const Case cases[] = {
        {"Saved/x.sav", true, true},     {"saved/x.sav", false, true}, {"data/mods/a/b.pak", true, true},
        {"data/modsx/b.pak", false, false}, {"data/x.pak", false, false}, {"notes.txt", true, true},
        {"Saved", true, true},           {"Savedgame/x", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reaches_through_link(exact, c.path), c.exact) << c.path;
        EXPECT_EQ(reaches_through_link(folded, c.path), c.folded) << c.path;
    }
    EXPECT_FALSE(reaches_through_link(make_link_set({}, false), "a/b"));
}

TEST(DownloadSize, SumSaturatesInsteadOfWrapping) {
    const std::vector<FileEntry> files{{"a", kDigestA, UINT64_MAX - 5}, {"b", kDigestA, 10}, {"c", kDigestA, 3}};
    EXPECT_EQ(total_size(files, {1, 2}), 13u);
    EXPECT_EQ(total_size(files, {0, 1, 2}), UINT64_MAX);
    EXPECT_FALSE(check_free_space("A", total_size(files, {0, 1}), 1'000'000, "/p").ok());
}

TEST(CleanupPlan, StrayFilesAreThoseNotInTheManifestExactly) {
    RoleManifest manifest;
    manifest.files = {{"game.exe", kDigestA, 1}, {"data/a.pak", kDigestA, 1}};
    manifest.preserve = {"saves/*", "*.ini"};
    const std::vector<LocalFile> scanned{
        {"Game.EXE"},         // differs in case: stray
        {"data/a.pak"},       // wanted
        {"saves/slot1.sav"},  // preserved
        {"config/user.ini"},  // preserved by a bare pattern
        {"data/a.pak.ptdl"},  // partial download of a manifest file: kept to be taken up
        {"old.pak.ptdl"},     // partial download of a file no longer in the manifest: stray
        {"Data/a.pak.ptdl"},  // differs in case: stray
    };
    const CleanupPlan plan = plan_cleanup(scanned, manifest);
    // Indices into `scanned`. Names are compared with exact case, so "Game.EXE" goes although
    // "game.exe" is in the manifest, and "Data/a.pak.ptdl" does not count as the partial of
    // "data/a.pak".
    EXPECT_THAT(plan.deletions, ElementsAre(0u, 5u, 6u));
    // Seven files were scanned: three are deleted and one is a partial. The two counted here match
    // the two preserved files, which leaves the wanted "data/a.pak" in none of the groups.
    EXPECT_EQ(plan.kept, 2u);
    EXPECT_THAT(plan.partials, ElementsAre(4u));
}

TEST(CheckDecision, FollowsPreserveSizeAndCacheInThatOrder) {
    const FileEntry entry{"a.bin", kDigestA, 10};
    // The first number is the size, the second the stamp that changes when a file is touched. A
    // cache entry speaks for a file only while both agree.
    const LocalMetadata same{10, 1000};
    const LocalMetadata other_size{11, 1000};
    const LocalMetadata touched{10, 2000};
    const CacheEntry good{10, 1000, kDigestA};
    const CacheEntry stale{10, 1000, kDigestB};
    struct Case {
        const char* name;
        bool preserved;
        bool exists;
        std::optional<LocalMetadata> metadata;
        const CacheEntry* cached;
        CheckStep expected;
    };
    // The rows follow the order of the decision. A preserved file that exists is present whatever
    // its size; a missing or irregular one is not, even with a good cache entry. A wrong size
    // settles the matter without hashing. A cache entry that still fits decides by its digest,
    // either way, so hashing is left for a touched file or one without an entry.
    const Case cases[] = {
        {"preserved file of another size", true, true, other_size, nullptr, CheckStep::Present},
        {"preserved but missing", true, false, std::nullopt, nullptr, CheckStep::NotPresent},
        {"missing", false, false, std::nullopt, &good, CheckStep::NotPresent},
        {"not a regular file", false, true, std::nullopt, nullptr, CheckStep::NotPresent},
        {"wrong size, never hashed", false, true, other_size, &good, CheckStep::NotPresent},
        {"cache hit", false, true, same, &good, CheckStep::Present},
        {"cache hit with a stale digest", false, true, same, &stale, CheckStep::NotPresent},
        {"touched since cached", false, true, touched, &good, CheckStep::Hash},
        {"no cache entry", false, true, same, nullptr, CheckStep::Hash},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_check(entry, c.preserved, c.exists, c.metadata, c.cached), c.expected) << c.name;
    }
}

TEST(CheckOrder, LargeFilesFirstLargestFirstThenTheRestInManifestOrder) {
    constexpr std::uint64_t MiB = 1 << 20;
    // The sizes sit on both sides of the 1 MiB limit: "e" is exactly 1 MiB and counts as large,
    // "c" is one byte short and does not. "b" and "f" are equal, to show that ties keep manifest
    // order.
    const std::vector<FileEntry> files{{"a", kDigestA, 10},      {"b", kDigestA, 2 * MiB}, {"c", kDigestA, MiB - 1},
                                       {"d", kDigestA, 5 * MiB}, {"e", kDigestA, MiB},     {"f", kDigestA, 2 * MiB}};
    // Large files come first by size: d (5 MiB), b and f (2 MiB each), e (1 MiB). Then a and c
    // follow as the manifest lists them, although c is far larger than a.
    EXPECT_THAT(check_order(files), ElementsAre(3u, 1u, 5u, 4u, 0u, 2u));
    EXPECT_THAT(check_order({}), ElementsAre());
}

TEST(DownloadOrder, SmallestFirstAndStableForEqualSizes) {
    const std::vector<FileEntry> files{
        {"a", kDigestA, 30}, {"b", kDigestA, 10}, {"c", kDigestA, 20}, {"d", kDigestA, 10}, {"e", kDigestA, 5}};
    std::vector<CheckResult> results(files.size());
    // The smallest file is marked present. If present files were not left out, index 4 would lead
    // the order.
    results[4].present = true;
    // b and d tie at 10 bytes and keep their manifest order, then c with 20 and a with 30.
    EXPECT_THAT(download_order(files, results), ElementsAre(1u, 3u, 2u, 0u));
}

TEST(DownloadThreads, OneToSix) {
    // Pairs of file count and thread count. No files still gives one thread, and from six files on
    // the count stays at six.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {6, 6}, {7, 6}, {10, 6}, {100000, 6}};
    for (const auto& [files, threads] : cases) EXPECT_EQ(download_thread_count(files), threads) << files;
}

TEST(ProgressLine, SizeTextsAndDoneCappedAtTotal) {
    // The fields are files done, files in all, bytes arrived, bytes in all and parallel downloads;
    // 1536 bytes are 1.5 KiB.
    EXPECT_EQ(progress_line({3, 10, 1536, 5 * 1024 * 1024, 6}),
              "Downloading 3/10 files — 1.5 KiB / 5.0 MiB (6 at a time)");
    // Eleven files done of ten is shown as 10/10, so the line never claims more than the total.
    EXPECT_EQ(progress_line({11, 10, 0, 0, 1}), "Downloading 10/10 files — 0 B / 0 B (1 at a time)");
}

TEST(FreeSpace, NamesBothSizes) {
    EXPECT_TRUE(check_free_space("Alpha", 100, 100, "/p").ok());
    const Status short_of_room = check_free_space("Alpha", 3ull << 30, 512ull << 20, "/games/playtests/alpha");
    ASSERT_FALSE(short_of_room.ok());
    EXPECT_EQ(short_of_room.error().text(),
              "Not enough disk space for Alpha: 3.0 GiB needed, 512.0 MiB free on /games/playtests/alpha");
}

}  // namespace
}  // namespace brenmoor
