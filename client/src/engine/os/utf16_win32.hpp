// UTF-8 to UTF-16 and back, for the Windows calls that take or give wide strings.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace brenmoor {

// Converts in two calls: the first has no output buffer and returns the size needed, the second
// fills a string of that size. Empty text returns early because Windows treats a length of zero as
// an error.
inline std::wstring to_wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

inline std::string to_utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    // The length is passed explicitly, so the size counts no terminator; one wide "ü" gives 2
    // bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                        nullptr);
    return text;
}

}  // namespace brenmoor
