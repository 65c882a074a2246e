// Which files of a download list are fetched and which are copied from a duplicate fetched.
#include "sync/local_reuse.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenmoor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The digest is one letter repeated 64 times, not a real hash, so files given the same letter
// count as duplicates.
FileEntry file(const std::string& path, char digest, std::uint64_t size) {
    return FileEntry{path, std::string(64, digest), size};
}

TEST(FetchDuplicatesOnce, TheFirstOfADigestIsFetchedAndTheOthersFollowIt) {
    const std::vector<FileEntry> files = {file("a", 'a', 10), file("b", 'a', 10), file("c", 'b', 5),
                                          file("d", 'a', 10), file("e", 'e', 0),  file("f", 'e', 0),
                                          file("g", 'b', 5),  file("h", 'h', 7)};
    // Position 2 comes first to show that the list's order is kept. It leads 6 (digest b), and 0
    // leads 1 and 3 (digest a). The empty files 4 and 5 share a digest yet both stay, and 7 stays
    // because it has a source.
    std::vector<std::size_t> downloads = {2, 0, 1, 3, 4, 5, 6, 7};
    const CopySources present = {{7, CopySource{"/p", "h-copy"}}};  // copied from a present file anyway
    const Followers followers = fetch_duplicates_once(files, downloads, present);
    EXPECT_THAT(downloads, ElementsAre(2, 0, 4, 5, 7)) << "empty files are made, not copied";
    EXPECT_THAT(followers, UnorderedElementsAre(Pair(0u, ElementsAre(1u, 3u)), Pair(2u, ElementsAre(6u))));

    // With three different digests nothing follows and the list comes back unchanged.
    std::vector<std::size_t> distinct = {0, 2, 7};
    EXPECT_THAT(fetch_duplicates_once(files, distinct, {}), IsEmpty());
    EXPECT_THAT(distinct, ElementsAre(0, 2, 7));
}

}  // namespace
}  // namespace brenmoor
