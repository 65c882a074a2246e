// A stand-in game for the process starter's tests under Wine. The first argument picks what it
// does; its output goes to the standard handles it was given.
//   args     every argument (its own path first) as hexadecimal UTF-8, one per line
//   streams  a line on standard output and one on standard error (with an invalid UTF-8 byte)
//   stdin    whether standard input is at end-of-file
//   startup  the show-window request it was started with, and its working directory
//   exit N   ends with exit code N
//   crash    leaves "crash.dmp" in its working directory, says so, and ends with an access
//            violation's status (0xC0000005)
//   parent   starts "child" (which inherits its output) and ends with exit code 3
//   child    waits for a file named "release" in the working directory
#include <windows.h>
// After windows.h: the shell API needs its types.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void write(DWORD which, std::string_view text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string utf8(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    return text;
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int start_child() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" child";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        write(STD_ERROR_HANDLE, "CreateProcessW failed\n");
        return 2;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    write(STD_OUTPUT_HANDLE, "parent-done\n");
    return 3;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    const std::wstring mode = count > 1 ? argv[1] : L"";
    if (mode == L"args") {
        for (int i = 0; i < count; ++i) write(STD_OUTPUT_HANDLE, hex(utf8(argv[i])) + "\n");
    } else if (mode == L"streams") {
        write(STD_OUTPUT_HANDLE, "to-stdout\n");
        write(STD_ERROR_HANDLE, "to-stderr\n");
        write(STD_OUTPUT_HANDLE, "bad \xFF byte\n");
    } else if (mode == L"stdin") {
        char buffer[16];
        DWORD got = 0;
        const BOOL read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr);
        write(STD_OUTPUT_HANDLE, read && got > 0 ? "read something\n" : "stdin-at-eof\n");
    } else if (mode == L"startup") {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        GetStartupInfoW(&startup);
        wchar_t directory[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, directory);
        const bool asked = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0;
        write(STD_OUTPUT_HANDLE, "show=" + (asked ? std::to_string(startup.wShowWindow) : std::string("-")) +
                                     "\ncwd=" + utf8(directory) + "\n");
    } else if (mode == L"exit" && count > 2) {
        ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)));
    } else if (mode == L"crash") {
        const HANDLE dump = CreateFileW(L"crash.dmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (dump != INVALID_HANDLE_VALUE) {
            WriteFile(dump, "MDMP stand-in", 13, &written, nullptr);
            CloseHandle(dump);
        }
        write(STD_OUTPUT_HANDLE, "crash: access violation ahead\n");
        ExitProcess(0xC0000005u);
    } else if (mode == L"parent") {
        return start_child();
    } else if (mode == L"child") {
        while (GetFileAttributesW(L"release") == INVALID_FILE_ATTRIBUTES) Sleep(20);
        write(STD_OUTPUT_HANDLE, "child-done\n");
    } else {
        write(STD_ERROR_HANDLE, "unknown mode\n");
        return 2;
    }
    return 0;
}
