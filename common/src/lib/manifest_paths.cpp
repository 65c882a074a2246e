#include "lib/manifest_paths.hpp"

#include <array>
#include <memory_resource>
#include <string>
#include <unordered_set>

#include "lib/strings.hpp"

namespace brenmoor {

namespace {

bool is_control_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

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
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
           lower[3] <= '9';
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
    // Folded names need copies of their own; exact ones are compared in place. The sets' nodes
    // come from one arena, freed at once: a manifest has up to hundreds of thousands of paths.
    std::pmr::monotonic_buffer_resource arena;
    std::pmr::unordered_set<std::pmr::string> folded(&arena);
    std::pmr::unordered_set<std::string_view> exact(&arena);
    if (fold_case) {
        folded.reserve(paths.size());
    } else {
        exact.reserve(paths.size());
    }
    for (const std::string_view path : paths) {
        if (!is_safe_manifest_path(path)) return std::string(path);
        bool repeated = false;
        if (fold_case) {
            const std::string lower = ascii_lower(path);
            repeated = !folded.emplace(lower.data(), lower.size()).second;
        } else {
            repeated = !exact.insert(path).second;
        }
        if (repeated) return std::string(path);
    }
    return std::nullopt;
}

}  // namespace brenmoor
