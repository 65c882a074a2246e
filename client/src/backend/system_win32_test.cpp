/*
 * Checks the Windows system calls against the test process itself, whose executable name is known,
 * and checks the error text of a failed open.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "backend/system.hpp"

namespace brenmoor {
namespace {

TEST(RunningExecutable, IsThisTestProgram) {
    const auto path = running_executable_path();
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "windows_layer_tests.exe");
    EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

TEST(CommandLineArguments, StartWithThisProgram) {
    // A made-up argv: the test passes only if the arguments come from the process's real command
    // line.
    char program[] = "ignored";
    char* argv[] = {program, nullptr};
    const auto arguments = command_line_arguments(1, argv);
    ASSERT_FALSE(arguments.empty());
    EXPECT_TRUE(arguments[0].ends_with("windows_layer_tests.exe")) << arguments[0];
}

TEST(OpenUrl, NothingToOpenIsAnError) {
    const Status opened = open_url("C:\\nonexistent folder\\Ü.html");
    ASSERT_FALSE(opened);
    // The "Ü" must come back unchanged; the error number is left open.
    EXPECT_TRUE(opened.error().text().starts_with("cannot open C:\\nonexistent folder\\Ü.html: error "))
        << opened.error().text();
}

}  // namespace
}  // namespace brenmoor
