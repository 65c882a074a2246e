/*
 * Stateless helpers that clean up, choose and describe playtest settings. trim_white_space is the
 * base for several of them: is_blank uses it to decide whether a role's own text counts as set,
 * and normalize_mount_point and the summary text use it on typed input. The source_ accessors read
 * fields that the source kinds share, and source_summary combines them into one display line. The
 * announce functions treat a list of pairs as a map in which a missing event means Disabled.
 */
#include "lib/playtest_helpers.hpp"

#include <algorithm>
#include <cstdint>
#include <variant>

namespace brenmoor {

namespace {

bool is_white_space_code_point(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence that starts at the front of `text`. Returns its length in bytes
// and the code point, or length 0 when the bytes are not a well-formed sequence.
std::pair<std::size_t, std::uint32_t> decode_code_point(std::string_view text) {
    if (text.empty()) return {0, 0};
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    std::uint32_t c = 0;
    // ASCII needs no further bytes.
    if (lead < 0x80) return {1, lead};
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        // The mask keeps the payload bits of the lead byte, and the loop below adds six bits for
        // each continuation byte. E3 80 80 starts as 3 and ends as 0x3000, the ideographic space.
        c = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07u;
    } else {
        // A continuation byte or a lead of 0xF8 and above cannot start a sequence.
        return {0, 0};
    }
    // Checked before the loop so that a sequence cut off at the end is not read past the text.
    if (text.size() < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return {0, 0};
        c = (c << 6) | (next & 0x3Fu);
    }
    return {length, c};
}

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Returns a reference to one of the arguments, so the result lives only as long as the settings it
// came from. A missing or unknown role gets the general text.
const std::string& choose_for_role(const std::optional<std::string>& role,
                                   const std::string& general, const std::string& developer,
                                   const std::string& admin) {
    const std::string* chosen = &general;
    if (role && *role == kRoleDeveloper) chosen = &developer;
    if (role && *role == kRoleAdministrator) chosen = &admin;
    // A role text of white space alone counts as unset and falls back to the general one. The
    // chosen text is returned untrimmed.
    return is_blank(*chosen) ? general : *chosen;
}

// Gives, for example, " (extracted, root: bin, filter: *.dll)"; a blank root or filter is left
// out.
std::string extraction_text(const GithubReleaseSource& source) {
    if (!source.extract) return "";
    const std::string_view root = trim_white_space(source.root);
    const std::string_view filter = trim_white_space(source.filter);
    std::string text = " (extracted";
    if (!root.empty()) text += ", root: " + std::string(root);
    if (!filter.empty()) text += ", filter: " + std::string(filter);
    return text + ")";
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto [length, c] = decode_code_point(text);
        // Length 0 means malformed bytes, which are kept and end the trimming.
        if (length == 0 || !is_white_space_code_point(c)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Walks back over at most three continuation bytes to find where the last character
        // starts, as a UTF-8 sequence has at most four bytes.
        std::size_t start = text.size() - 1;
        while (start > 0 && is_continuation_byte(text[start]) && text.size() - start < 4) --start;
        const auto [length, c] = decode_code_point(text.substr(start));
        // The decoded sequence must reach exactly to the end. With a space followed by a stray
        // 0x80 the length is 1 but two bytes remain, so nothing is removed.
        if (length != text.size() - start || !is_white_space_code_point(c)) break;
        text.remove_suffix(length);
    }
    return text;
}

bool is_blank(std::string_view text) {
    return trim_white_space(text).empty();
}

Result<std::string> normalize_mount_point(std::string_view mount) {
    std::string text(trim_white_space(mount));
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string result;
    std::size_t start = 0;
    // Empty text passes through once and yields an empty result, not an error. After the last
    // component start is size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view component = std::string_view(text).substr(start, end - start);
        start = end + 1;
        // Drops leading, trailing and doubled slashes: "\Data\\Maps\" becomes "Data/Maps".
        if (component.empty()) continue;
        // "." and ".." would make the mount a relative step, and ':' could name a drive or stream
        // on Windows. One such component fails the whole mount.
        if (component == "." || component == ".." || component.find(':') != std::string_view::npos) {
            return make_error("invalid mount point component: '" + std::string(component) + "'");
        }
        if (!result.empty()) result += '/';
        result += component;
    }
    return result;
}

std::string source_summary(const SourceConfig& source) {
    std::string line;
    if (const auto* local = std::get_if<LocalSource>(&source)) {
        line = "Local: " + local->path;
    } else {
        // Relies on this being the only kind besides LocalSource; std::get throws for any other.
        const auto& github = std::get<GithubReleaseSource>(source);
        line = "GitHub: " + github.release_tag + " / " + github.asset_name + extraction_text(github);
    }
    const std::string& mount = source_mount(source);
    if (!mount.empty()) line += " \u2192 " + mount + "/";
    if (source_developers_only(source)) line += "  [developers only]";
    if (source_wait_for_open(source)) line += "  [waits for open]";
    return line;
}

const std::string& source_mount(const SourceConfig& source) {
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // this function a reference to a destroyed string. Each source kind must have a mount field
    // for this to compile.
    return std::visit([](const auto& kind) -> const std::string& { return kind.mount; }, source);
}

bool source_developers_only(const SourceConfig& source) {
    return std::visit([](const auto& kind) { return kind.developers_only; }, source);
}

bool source_wait_for_open(const SourceConfig& source) {
    return std::visit([](const auto& kind) { return kind.wait_for_open; }, source);
}

const std::string& command_line_for_role(const PlaytestSettings& settings,
                                         const std::optional<std::string>& role) {
    return choose_for_role(role, settings.command_line, settings.developer_command_line,
                           settings.admin_command_line);
}

const std::string& init_for_role(const PlaytestSettings& settings,
                                 const std::optional<std::string>& role) {
    return choose_for_role(role, settings.init, settings.init_developer, settings.init_admin);
}

// "My Game (v2)!" becomes "my-game-v2-" and, once the end is stripped, "my-game-v2". Separators at
// the front add nothing because the slug is still empty. Different names can share a slug: "A b"
// and "a-b" both give "a-b".
std::string slug_from_name(std::string_view name) {
    std::string slug;
    for (const char c : name) {
        if (c >= 'A' && c <= 'Z') {
            slug += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            slug += c;
        } else if (!slug.empty() && slug.back() != '-') {
            // Every byte of a non-ASCII character lands here; the dash check keeps one.
            slug += '-';
        }
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    // Reached with an empty slug when the name has no ASCII letter or digit.
    return slug.empty() ? "playtest" : slug;
}

void set_announce_mode(std::vector<AnnouncePair>& events, AnnounceEvent event, AnnounceMode mode) {
    // Removing old pairs first leaves at most one per event. Disabled is stored as no pair at all,
    // and an event set again moves to the end of the list.
    std::erase_if(events, [event](const AnnouncePair& pair) { return pair.first == event; });
    if (mode != AnnounceMode::Disabled) events.emplace_back(event, mode);
}

std::size_t count_enabled_events(const std::vector<AnnouncePair>& events) {
    return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [](const AnnouncePair& pair) {
        // Lists not built by set_announce_mode may hold Disabled pairs, so these are skipped here.
        return pair.second != AnnounceMode::Disabled;
    }));
}

AnnounceMode announce_mode_for(const std::vector<AnnouncePair>& events, AnnounceEvent event) {
    // The first pair for the event decides if there are several.
    for (const auto& [kind, mode] : events) {
        if (kind == event) return mode;
    }
    return AnnounceMode::Disabled;
}

std::string role_label(bool super_admin, const std::optional<std::string>& role) {
    // The super admin flag outranks whatever role is set.
    if (super_admin) return "Super Admin";
    if (role) return *role;
    return "Unauthenticated";
}

bool is_extractable_asset(std::string_view asset_name) {
    // The comparison is case-sensitive, so "game.ZIP" gives false.
    return asset_name.ends_with(".zip") || asset_name.ends_with(".7z");
}

}  // namespace brenmoor
