/*
 * Restarts the client on Windows: restart_as reads back this process's own arguments, puts the
 * given program in place of the first one, launches the result and ends the process, so a Status
 * comes back only when the launch failed.
 */
#include <windows.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "lib/files.hpp"
#include "os/system.hpp"
#include "os/utf16_win32.hpp"
#include "process/game_process.hpp"
#include "worker/self_update.hpp"

namespace brenmoor {

std::vector<std::string> own_command_line() {
    // Read from the UTF-16 command line; argc and argv are only a fallback there.
    return command_line_arguments(0, nullptr);
}

Status restart_as(const std::filesystem::path& program) {
    std::vector<std::string> words = own_command_line();
    if (words.empty()) words.emplace_back();
    words.front() = path_text(program);
    // CreateProcessW may write into its command line buffer, so it gets a mutable wstring.
    std::wstring command_line = to_wide(windows_command_line(words));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        const DWORD code = GetLastError();
        return with_context(make_error(std::system_category().message(static_cast<int>(code))),
                            "starting the updated executable");
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // _Exit runs no destructors and no atexit handlers, so running threads are not joined first.
    std::_Exit(0);
}

}  // namespace brenmoor
