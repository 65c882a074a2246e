/*
 * Answers the client's questions to Windows through the wide-character API, converting between
 * UTF-8 and UTF-16 at the border so that names outside the ANSI code page survive. The functions
 * share no state; each turns a failed system call into an error text, a fallback or false. Both
 * opening functions check their argument before the shell sees it.
 */
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>

#include "lib/files.hpp"
#include "os/system.hpp"
#include "os/utf16_win32.hpp"

namespace brenmoor {

Result<std::filesystem::path> running_executable_path() {
    // The path may be longer than MAX_PATH: grow the buffer until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return make_error("cannot find the running executable: error " + std::to_string(GetLastError()));
        }
        // A path that does not fit is cut off and the returned length equals the buffer size, so
        // only a smaller length proves it complete. The size goes from 260 to 520, 1040 and so on.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // If Windows cannot split the command line, the ANSI arguments still serve.
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(to_utf8(wide[i]));
    // One block holds the array and all its strings, so it is freed once, after the copies are
    // made.
    LocalFree(wide);
    return arguments;
}

Status open_url(const std::string& url) {
    // ShellExecuteW would also open files and start programs, so the check has to come first.
    if (Status checked = check_web_address(url); !checked) return checked;
    const std::wstring wide = to_wide(url);
    // Values above 32 mean success; the rest are error codes.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return make_error("cannot open " + url + ": error " + std::to_string(result));
    return Ok{};
}

Status show_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // With `ec` passed, a path that cannot be examined counts as no folder instead of throwing.
    if (!std::filesystem::is_directory(folder, ec)) return make_error("cannot open " + path_text(folder) + ": not a folder");
    const std::wstring wide = std::filesystem::absolute(folder).wstring();
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"explore", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return make_error("cannot open " + path_text(folder) + ": error " + std::to_string(result));
    return Ok{};
}

bool standard_output_is_terminal() {
    DWORD mode = 0;
    // The call succeeds only for a console handle; the mode itself is not used.
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace brenmoor
