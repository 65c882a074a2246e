// Feeds arbitrary bytes to the rules on names and server text: safe_text (what reaches a terminal),
// the case folding that decides when two names are one file on Windows, and the manifest path
// rule over the lines of the input. Besides crashes it checks properties that must hold for
// every input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/case_fold.hpp"
#include "lib/manifest_paths.hpp"
#include "lib/strings.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void check_safe_text(std::string_view input) {
    const std::string shown = brenmoor::safe_text(input);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        check(byte >= 0x20 || byte == '\n' || byte == '\t');
        check(byte != 0x7F);
        // No C1 control (U+0080..U+009F) survives.
        if (byte == 0xC2 && i + 1 < shown.size()) check(static_cast<unsigned char>(shown[i + 1]) >= 0xA0);
    }
    check(brenmoor::lossy_utf8(shown) == shown);
    check(brenmoor::safe_text(shown) == shown);
}

void check_fold(std::string_view input) {
    const std::string folded = brenmoor::unicode_fold(input);
    check(brenmoor::unicode_fold(folded) == folded);
}

void check_manifest_paths(std::string_view input) {
    std::vector<std::string_view> paths;
    std::size_t start = 0;
    for (std::size_t end = input.find('\n'); ; end = input.find('\n', start)) {
        paths.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    for (const bool fold_case : {false, true}) {
        const auto unsafe = brenmoor::first_unsafe_manifest_path(paths, fold_case);
        if (!unsafe) {
            for (const auto path : paths) check(brenmoor::is_safe_manifest_path(path));
        }
    }
    // Folding only finds more clashes, never fewer.
    if (brenmoor::first_unsafe_manifest_path(paths, false)) check(brenmoor::first_unsafe_manifest_path(paths, true).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_safe_text(input);
    check_fold(input);
    check_manifest_paths(input);
    return 0;
}
