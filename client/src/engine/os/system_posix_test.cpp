/*
 * Checks the opening of addresses and folders with real processes: small shell scripts in a
 * scratch folder take the place of the browser and of xdg-open and leave a file named `seen`
 * behind. The calls return before the script has finished, so the tests poll for that file or,
 * where nothing may start, wait a moment and check that it is absent. `$BROWSER` and `$PATH`
 * select the script; both belong to the whole process, so each test changes them only for its own
 * calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "os/system.hpp"
#include "scratch_dir.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using harness::read_file;
using harness::ScratchDir;

TEST(RunningExecutable, IsThisTestProgram) {
    const auto path = running_executable_path();
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(path->filename(), "engine_tests");
    EXPECT_TRUE(fs::is_regular_file(*path));
}

// Sets $BROWSER for the test's lifetime.
struct BrowserOverride {
    // `setenv` copies the text, so `value` may be a temporary.
    explicit BrowserOverride(const std::string& value) { setenv("BROWSER", value.c_str(), 1); }
    ~BrowserOverride() { unsetenv("BROWSER"); }
};

TEST(OpenUrl, HandsTheAddressUnchangedToTheBrowser) {
    const ScratchDir dir;
    // The space in the name shows that the program's path stays one word in the shell.
    const fs::path browser = dir.path / "browser with space";
    const fs::path seen = dir.path / "seen";
    // The script writes to a `.tmp` file and then renames it, so `seen` never exists half written.
    // `printf '%s'` adds no newline and leaves percent signs and backslashes alone.
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << seen.string() << ".tmp\" && mv \""
                           << seen.string() << ".tmp\" \"" << seen.string() << "\"\n";
    fs::permissions(browser, fs::perms::owner_all);
    // Only the part before the first colon may be used.
    const BrowserOverride override(browser.string() + ":ignored-second-browser");

    // A shell that parsed this address would split it at the space, cut it at `&` or run
    // `$(false)`; as a plain argument it arrives byte for byte.
    const std::string url = "http://127.0.0.1:1/login?state=a b&x='\"$(false)`";
    const Status opened = open_url(url);
    ASSERT_TRUE(opened) << opened.error().text();

    // The browser runs in the background: wait for what it saw.
    for (int i = 0; i < 500 && !fs::exists(seen); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read_file(seen), url);
}

TEST(OpenUrl, AnythingButAWebAddressNeverReachesTheBrowser) {
    const ScratchDir dir;
    const fs::path browser = dir.path / "browser";
    const fs::path seen = dir.path / "seen";
    std::ofstream(browser) << "#!/bin/sh\ntouch \"" << seen.string() << "\"\n";
    fs::permissions(browser, fs::perms::owner_all);
    const BrowserOverride override(browser.string());

    for (const std::string url : {"file:///etc/passwd", "--help", "/usr/bin/xterm"}) {
        const Status opened = open_url(url);
        ASSERT_FALSE(opened) << url;
        EXPECT_EQ(opened.error().text(), "cannot open " + url + ": only http and https addresses are opened");
    }
    // Absence cannot be polled for; the pause gives a wrongly started script time to create the
    // file.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(seen));
}

TEST(OpenUrl, MissingBrowserIsAnError) {
    const BrowserOverride override("/nonexistent/browser");
    const Status opened = open_url("http://127.0.0.1:1/");
    ASSERT_FALSE(opened);
    // The shell's `command -v` fails on this path and exits with 127, which becomes this message.
    EXPECT_EQ(opened.error().text(), "cannot open http://127.0.0.1:1/: no program /nonexistent/browser to open it with");
}

// The folder goes to xdg-open, found on $PATH; anything but a folder goes nowhere.
TEST(ShowFolder, HandsAnExistingFolderToXdgOpen) {
    const ScratchDir dir;
    const fs::path bin = dir.path / "bin";
    fs::create_directories(bin);
    const fs::path seen = dir.path / "seen";
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << seen.string() << ".tmp\" && mv \""
                                    << seen.string() << ".tmp\" \"" << seen.string() << "\"\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // Copied into a string because the pointer from `getenv` may not survive the `setenv` below.
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    // Placed first, the script is found before an installed xdg-open.
    setenv("PATH", (bin.string() + ":" + path).c_str(), 1);

    const Status not_folder = show_folder(dir.path / "missing");
    const Status opened = show_folder(dir.path / "bin");
    // Restored before the assertions, since a failing ASSERT leaves the test at once. The script
    // already running keeps the environment it was started with.
    setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(not_folder);
    EXPECT_EQ(not_folder.error().text(), "cannot open " + (dir.path / "missing").string() + ": not a folder");
    ASSERT_TRUE(opened) << opened.error().text();
    for (int i = 0; i < 500 && !fs::exists(seen); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read_file(seen), bin.string());
}

}  // namespace
}  // namespace brenmoor
