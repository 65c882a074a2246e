// What the client asks of the operating system besides files: the path of its own executable,
// its command line as UTF-8 and opening an address in the default browser.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace brenmoor {

// The full path of the running executable.
Result<std::filesystem::path> running_executable_path();

// The program's arguments as UTF-8, the program itself first. On Windows they are read from the
// UTF-16 command line, since argv there is in the ANSI code page, which cannot hold every name;
// elsewhere argv already holds the bytes that were passed.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Whether `url` is an http:// or https:// address (scheme in any letter case) without control
// characters. Addresses come from the server; anything else (a file path, a program name, a
// file: or custom-scheme address) could run or open something on this machine.
bool is_web_address(std::string_view url);

// Ok for a web address, else "cannot open {url}: only http and https addresses are opened".
Status check_web_address(const std::string& url);

// Opens `url` in the user's default browser and returns without waiting for the browser. Only
// web addresses are opened (check_web_address).
// POSIX: the program named by $BROWSER (its first ':'-separated entry) if set, else xdg-open.
// Windows: ShellExecuteW. Errors: "cannot open {url}: {reason}".
Status open_url(const std::string& url);

// Shows an existing folder in the system's file manager (xdg-open; Windows Explorer) and
// returns without waiting. Errors: "cannot open {folder}: {reason}".
Status show_folder(const std::filesystem::path& folder);

// Whether standard output is a terminal (a console on Windows), not a file or a pipe.
bool standard_output_is_terminal();

}  // namespace brenmoor
