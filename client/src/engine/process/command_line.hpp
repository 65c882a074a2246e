// The command line of a Windows process, built from words so that the C runtime's splitting
// gives the same words back.
#pragma once

#include <string>
#include <vector>

namespace brenmoor {

// The Windows command line for the words: single spaces between them, each word that is empty
// or holds a space, tab, line feed or double quote enclosed in double quotes, with backslashes
// doubled before a quote and before the closing quote and every quote preceded by a backslash.
std::string windows_command_line(const std::vector<std::string>& words);

}  // namespace brenmoor
