/*
 * Checks that locate_library returns an error when the working directory is gone: the test enters
 * a temporary folder, removes it while inside, and goes back to the original folder before
 * checking the result, so later tests are unaffected.
 */
#include "sync/library.hpp"

#include <unistd.h>

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

namespace fs = std::filesystem;

TEST(Library, AnUnreadableWorkingDirectoryFailsWithContext) {
    const fs::path original = fs::current_path();
    std::random_device random;
    const fs::path doomed = fs::temp_directory_path() / ("brenmoor-cwd-" + std::to_string(random()));
    fs::create_directories(doomed);
    ASSERT_EQ(::chdir(doomed.c_str()), 0);
    fs::remove(doomed);

    auto paths = locate_library();
    ASSERT_EQ(::chdir(original.c_str()), 0);

    ASSERT_FALSE(paths.ok());
    EXPECT_EQ(paths.error().text(), "locating working directory: No such file or directory");
}

}  // namespace
}  // namespace brenmoor
