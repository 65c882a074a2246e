#include "lib/manifest_paths.hpp"

#include <array>
#include <memory_resource>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/case_fold.hpp"
#include "lib/strings.hpp"

namespace brenmoor {

namespace {

bool is_control_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// What the client calls a download in progress, beside the file it becomes.
constexpr std::string_view kPartialSuffix = ".ptdl";

bool is_safe_component(std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    if (part.back() == '.' || part.back() == ' ') return false;
    return !is_windows_device_name(part);
}

}  // namespace

bool is_windows_device_name(std::string_view component) {
    static constexpr std::array<std::string_view, 6> kPlain{"con", "prn", "aux", "nul", "conin$", "conout$"};
    std::string_view stem = component.substr(0, component.find('.'));
    // "CON .txt" is the device too: Windows drops the spaces before the extension.
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    const std::string lower = ascii_lower(stem);
    for (const std::string_view name : kPlain) {
        if (lower == name) return true;
    }
    if (!lower.starts_with("com") && !lower.starts_with("lpt")) return false;
    // COM1..COM9, and the superscript digits ¹ ² ³, which Windows takes for 1, 2 and 3.
    const std::string_view number = std::string_view(lower).substr(3);
    if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool is_safe_manifest_path(std::string_view path) {
    if (path.empty()) return false;
    for (const char c : path) {
        if (c == '\\' || c == ':' || is_control_byte(c)) return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        if (!is_safe_component(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start))) {
            return false;
        }
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::optional<std::string> first_unsafe_manifest_path(const std::vector<std::string_view>& paths, bool fold_case) {
    // The name by which each path is one file: the path itself, or its folded copy when names
    // ignore case. Copies and set nodes come from one arena, freed at once: a manifest has up to
    // hundreds of thousands of paths. `folded` never grows past its reserve, so views stay valid.
    std::pmr::monotonic_buffer_resource arena;
    std::pmr::vector<std::pmr::string> folded(&arena);
    if (fold_case) folded.reserve(paths.size());
    std::pmr::vector<std::string_view> keys(&arena);
    keys.reserve(paths.size());
    std::pmr::unordered_set<std::string_view> seen(&arena);
    seen.reserve(paths.size());
    for (const std::string_view path : paths) {
        if (!is_safe_manifest_path(path)) return std::string(path);
        std::string_view key = path;
        if (fold_case) {
            const std::string lower = unicode_fold(path);
            key = folded.emplace_back(lower.data(), lower.size());
        }
        if (!seen.insert(key).second) return std::string(path);
        keys.push_back(key);
    }
    // "P.ptdl" beside "P" is the name the client downloads P into: the two would be one file.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string_view key = keys[i];
        if (key.size() > kPartialSuffix.size() && key.ends_with(kPartialSuffix) &&
            seen.contains(key.substr(0, key.size() - kPartialSuffix.size()))) {
            return std::string(paths[i]);
        }
    }
    return std::nullopt;
}

}  // namespace brenmoor
