// Whether a process, named by its pid as text, runs no more: gone, or a zombie waiting to be
// reaped. Read from /proc, so Linux only.
#pragma once

#include <fstream>
#include <string>

namespace brenmoor::testing_support {

inline bool process_ended(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The state letter follows the command name, which is in parentheses and may hold any byte.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

}  // namespace brenmoor::testing_support
