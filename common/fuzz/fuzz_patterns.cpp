// Feeds arbitrary bytes to the path patterns: the input up to the first NUL byte is the
// pattern text, the rest the path. Besides crashes it checks properties that must hold for
// every input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/patterns.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void check_matcher(std::string_view pattern_text, std::string_view path_text) {
    const std::u32string pattern = brenmoor::decode_utf8(pattern_text);
    const std::u32string path = brenmoor::decode_utf8(path_text);
    const bool matched = brenmoor::wildcard_match(pattern, path);
    check(matched == brenmoor::wildcard_match(pattern_text, path_text));
    // Without a star a pattern matches exactly itself.
    if (pattern.find(U'*') == std::u32string::npos) check(matched == (pattern == path));
    // Every pattern matches itself: each star can take its own character.
    check(brenmoor::wildcard_match(pattern, pattern));
    // A pattern inside stars matches every text that contains it.
    if (path.find(pattern) != std::u32string::npos) check(brenmoor::wildcard_match(U"*" + pattern + U"*", path));
}

void check_lower(std::string_view text) {
    check(brenmoor::encode_utf8(brenmoor::decode_utf8(text)) == text);
    const std::string lowered = brenmoor::unicode_lower(text);
    check(brenmoor::unicode_lower(lowered) == lowered);
}

void check_lists(std::string_view text, std::string_view path) {
    for (const auto& pattern : brenmoor::split_patterns(text)) {
        check(!pattern.empty());
        check(pattern.find_first_of(";\n\r\\") == std::string::npos);
        check(pattern.front() != '/' && pattern.back() != '/');
        check(brenmoor::unicode_lower(pattern) == pattern);
    }
    (void)brenmoor::is_preserved(brenmoor::split_patterns(text), path);
    (void)brenmoor::is_preserved({std::string(text)}, path);
    // The two lists differ only when they hold no pattern: then nothing is excluded and
    // everything is accepted.
    if (brenmoor::is_excluded(text, path)) check(brenmoor::filter_accepts(text, path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view text = input.substr(0, nul);
    const std::string_view path = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
    check_lower(input);
    check_matcher(text, path);
    check_lists(text, path);
    return 0;
}
