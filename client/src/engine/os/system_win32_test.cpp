/*
 * Checks the Windows versions of the system functions against the running test program itself,
 * whose file name is known. No browser is opened: the addresses tried here are ones that must be
 * refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/system.hpp"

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
    // The argument passed in deliberately differs from the real program name, so the test passes
    // only if the result comes from the process's own command line and not from argv.
    char program[] = "ignored";
    char* argv[] = {program, nullptr};
    const auto arguments = command_line_arguments(1, argv);
    ASSERT_FALSE(arguments.empty());
    EXPECT_TRUE(arguments[0].ends_with("windows_layer_tests.exe")) << arguments[0];
}

TEST(OpenUrl, PathsAndProgramsAreNeverHandedToTheShell) {
    // ShellExecuteW would start this very program: only web addresses are opened.
    const auto self = running_executable_path();
    // The path is used in the loop below, so a failed lookup has to end the test here.
    ASSERT_TRUE(self) << self.error().text();
    for (const std::string& target : {self->string(), std::string("C:\\nonexistent folder\\\u00dc.html")}) {
        const Status opened = open_url(target);
        ASSERT_FALSE(opened) << target;
        EXPECT_EQ(opened.error().text(), "cannot open " + target + ": only http and https addresses are opened");
    }
}

}  // namespace
}  // namespace brenmoor
