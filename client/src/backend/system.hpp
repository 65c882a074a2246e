// What the client asks of the operating system besides files: the path of its own executable,
// its command line as UTF-8 and opening an address in the default browser.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace brenmoor {

// The full path of the running executable.
Result<std::filesystem::path> running_executable_path();

// The program's arguments as UTF-8, the program itself first. On Windows they are read from the
// UTF-16 command line, since argv there is in the ANSI code page, which cannot hold every name;
// elsewhere argv already holds the bytes that were passed.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Opens `url` in the user's default browser and returns without waiting for the browser.
// POSIX: the program named by $BROWSER (its first ':'-separated entry) if set, else xdg-open.
// Windows: ShellExecuteW. Errors: "cannot open {url}: {reason}".
Status open_url(const std::string& url);

}  // namespace brenmoor
