/*
 * Turns client.ini into a ClientSettings record and back, and looks after the one copy of it that
 * threads share. A load reads the file, splits it into sections and puts each value of the client
 * section through a lenient parser, so that a bad value costs only that value. A save builds the
 * whole text in memory and then replaces the file. Changes to the shared record all run through
 * change_settings, which holds the mutex while the file is written, so the file follows the order
 * of the changes in memory.
 */
#include "settings/settings.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <system_error>
#include <variant>

#include "build_info.hpp"
#include "lib/files.hpp"
#include "lib/strings.hpp"
#include "settings/ini.hpp"
#include "settings/secret_protect.hpp"
#include "settings/user_name.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;

// On unless the value clearly says off, as this switch is on by default: "Off" gives false, while
// "nope" and an empty value give true.
bool parse_maximize(std::string_view value) {
    const std::string v = ascii_lower(value);
    return !(v == "0" || v == "no" || v == "off" || v == "false");
}

// True only when the value says so ("1", "yes", "on", "true"); used by every switch that is off by default.
bool parse_switch_on(std::string_view value) {
    const std::string v = ascii_lower(value);
    return v == "1" || v == "yes" || v == "on" || v == "true";
}

// Decimal, with an optional leading '+'.
std::optional<std::uint32_t> parse_u32(std::string_view value) {
    // Only one sign is dropped: "++8" goes on as "+8", which yields no value.
    if (value.starts_with('+')) value.remove_prefix(1);
    const auto n = parse_u64(value);
    // The range is checked on the 64-bit number, before the cast: 4294967296 would otherwise wrap
    // to 0.
    if (!n || *n > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

constexpr std::uint64_t kMiBytes = std::uint64_t{1} << 20;

// "download_limit" is in MiB/s, whole ("20") or not ("0.5"), rounded to the byte per second; a
// rate under 1 byte per second is no value (0, no limit, as for any unreadable one).
std::optional<std::uint64_t> parse_download_limit(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    const auto mib = parse_decimal(value);
    // This bound also keeps the product below under 2^52, where a double still holds every whole
    // number exactly.
    if (!mib || *mib > 0xFFFFFFFFu) return std::nullopt;
    // "0.5" gives 524288; "0.3" gives 314572.8, which becomes 314573.
    return whole_bytes_per_second(*mib * static_cast<double>(kMiBytes));
}

// Whole MiB as before ("20"); else enough decimals to be read back as the same bytes.
std::string download_limit_text(std::uint64_t bytes) {
    if (bytes % kMiBytes == 0) return std::to_string(bytes / kMiBytes);
    char text[64];
    // One step of the seventh decimal is about 0.1 byte, so the text is off by about 0.05 byte at
    // most and rounds back to the same whole number.
    std::snprintf(text, sizeof text, "%.7f", static_cast<double>(bytes) / static_cast<double>(kMiBytes));
    // Dropping zeros cannot reach the point, since a rate that is not whole MiB keeps a non-zero
    // decimal: 1 byte prints as "0.0000010" and ends as "0.000001".
    std::string out = text;
    while (out.ends_with('0')) out.pop_back();
    return out;
}

// A type of its own, so that the variant below can tell a reason from a URL; both are strings.
struct RejectedUrl {
    std::string reason;
};

// The value to store (empty for the default server) or why the value is ignored.
std::variant<std::string, RejectedUrl> check_server_url(std::string_view value) {
    // An empty value and one of slashes only both find nothing here and mean the default server,
    // with no diagnostic.
    const auto last = value.find_last_not_of('/');
    const std::string_view url = last == std::string_view::npos ? std::string_view{} : value.substr(0, last + 1);
    if (url.empty()) return std::string();
    // The scheme is looked for before the trailing slashes are removed, so that "https://" alone
    // counts as a URL without a host rather than one without a scheme.
    const std::string lower = ascii_lower(value);
    // The scheme is matched in lower case, but the URL is returned with the capitals it was
    // written with.
    std::size_t scheme_length = 0;
    if (lower.starts_with("https://")) {
        scheme_length = 8;
    } else if (lower.starts_with("http://")) {
        scheme_length = 7;
    } else {
        return RejectedUrl{"server URL must start with http:// or https://"};
    }
    if (url.size() <= scheme_length || url[scheme_length] == '/') return RejectedUrl{"server URL has no host name"};
    // The default is stored as empty, so client.ini does not pin it and effective_server_url fills
    // it in at each use.
    if (url == DEFAULT_SERVER_URL) return std::string();
    return std::string(url);
}

// No result from unprotect_secret can mean a plain token or a protected value that does not open.
// Both are kept as they stand, so neither makes the load fail.
std::string stored_token(const std::string& value) {
    if (auto token = unprotect_secret(value)) return std::move(*token);
    return value;  // a plain token; it is protected on the next save
}

// A missing key and an empty value end in the same default for every field.
ClientSettings settings_from(const IniSection& section, const fs::path& path, const DiagnosticSink& diagnostics) {
    const auto get = [&](std::string_view key) -> std::optional<std::string> {
        const auto it = section.find(key);
        if (it == section.end()) return std::nullopt;
        return it->second;
    };
    ClientSettings s;
    s.path = path;
    s.session_token = stored_token(get("session_token").value_or(""));
    s.username = filter_username(get("username").value_or(""));
    s.maximize = parse_maximize(get("maximize").value_or("true"));
    s.borderless = parse_switch_on(get("borderless").value_or("false"));
    // The fallback is taken from a fresh record, so the default sizes are written down only in
    // ClientSettings.
    s.width = parse_u32(get("width").value_or("")).value_or(ClientSettings{}.width);
    s.height = parse_u32(get("height").value_or("")).value_or(ClientSettings{}.height);
    auto url = check_server_url(get("server_url").value_or(""));
    if (auto* rejected = std::get_if<RejectedUrl>(&url)) {
        diagnostics("client.ini: ignoring server_url (" + rejected->reason + "); using the default");
    } else {
        s.server_url = std::move(std::get<std::string>(url));
    }
    s.synced_playtest = get("synced_playtest").value_or("");
    s.auto_sync = parse_switch_on(get("auto_sync").value_or("false"));
    s.download_limit = parse_download_limit(get("download_limit").value_or("")).value_or(0);
    s.synced_slug = get("synced_slug").value_or("");
    s.synced_timestamp = parse_u64(get("synced_timestamp").value_or("")).value_or(0);
    s.playtest_folder = get("playtest_folder").value_or("");
    return s;
}

// The token is protected before any line is built. When that fails there is no text at all, so
// save_settings leaves the existing file alone and the token is not written in the clear.
Result<std::string> settings_file_text(const ClientSettings& s) {
    std::string token;
    // An empty token stays an empty value, so a record without a session saves without the secret
    // store.
    if (!s.session_token.empty()) {
        auto protected_token = protect_secret(s.session_token);
        if (!protected_token) return with_context(protected_token.error(), "protecting the session token");
        token = std::move(*protected_token);
    }
    std::string text = "[client]\r\n";
    const auto line = [&](std::string_view key, std::string_view value) {
        text.append(key).append("=").append(value).append("\r\n");
    };
    // Strings are escaped so that a line break inside a value cannot start a new line in the file.
    line("session_token", encode_ini_value(token));
    line("username", encode_ini_value(s.username));
    line("maximize", s.maximize ? "true" : "false");
    line("borderless", s.borderless ? "true" : "false");
    line("width", std::to_string(s.width));
    line("height", std::to_string(s.height));
    line("server_url", encode_ini_value(s.server_url));
    line("synced_playtest", encode_ini_value(s.synced_playtest));
    line("auto_sync", s.auto_sync ? "true" : "false");
    line("download_limit", download_limit_text(s.download_limit));
    line("synced_slug", encode_ini_value(s.synced_slug));
    line("synced_timestamp", std::to_string(s.synced_timestamp));
    line("playtest_folder", encode_ini_value(s.playtest_folder));
    return text;
}

void write_to_stderr(std::string_view line) { std::cerr << line << '\n' << std::flush; }

}  // namespace

Result<ClientSettings> load_settings(const fs::path& path) { return load_settings(path, write_to_stderr); }

Result<ClientSettings> load_settings(const fs::path& path, const DiagnosticSink& diagnostics) {
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec) {  // normally: the file does not exist
        // save_settings writes to the path inside the record, so it is set first. If the defaults
        // cannot be written, the load fails.
        ClientSettings defaults;
        defaults.path = path;
        if (auto saved = save_settings(defaults); !saved) return saved.error();
        return defaults;
    }
    const std::string parsing = "parsing " + path_text(path);
    auto text = read_whole_file(path);
    if (!text) return with_context(text.error(), parsing);
    auto doc = parse_ini(*text);
    if (!doc) return with_context(doc.error(), parsing);
    // Stands in for a missing client section, so that such a file loads as all defaults. Being
    // static, it can be chosen by reference without copying either section.
    static const IniSection no_section;
    const auto client = doc->sections.find("client");
    return settings_from(client == doc->sections.end() ? no_section : client->second, path, diagnostics);
}

Status save_settings(const ClientSettings& settings) {
    const std::string writing = "writing " + path_text(settings.path);
    auto text = settings_file_text(settings);
    if (!text) return with_context(text.error(), writing);
    return context(write_file_atomically(settings.path, *text), writing);
}

std::string effective_server_url(const ClientSettings& settings) {
    return settings.server_url.empty() ? std::string(DEFAULT_SERVER_URL) : settings.server_url;
}

SettingsHandle share_settings(ClientSettings value) {
    // Filled before any other thread can hold the handle, so no lock is needed.
    auto shared = std::make_shared<SharedSettings>();
    shared->value = std::move(value);
    return shared;
}

ClientSettings read_settings(const SettingsHandle& settings) {
    std::lock_guard lock(settings->mutex);
    // The copy is made before the guard releases the mutex.
    return settings->value;
}

Status change_settings(const SettingsHandle& settings, const std::function<bool(ClientSettings&)>& change) {
    // The mutex is not recursive: `change` must not call read_settings or change_settings on the
    // same handle, or it would lock it twice. Readers wait while the file is written.
    std::lock_guard lock(settings->mutex);
    if (!change(settings->value)) return Ok{};
    return save_settings(settings->value);
}

Status store_session_token(const SettingsHandle& settings, std::string token) {
    return change_settings(settings, [&](ClientSettings& s) {
        s.session_token = std::move(token);
        return true;
    });
}

void clear_token_if_unchanged(const SettingsHandle& settings, const std::string& refused) {
    (void)change_settings(settings, [&](ClientSettings& s) {
        // Comparing and clearing happen under one lock. With a separate read first, a login could
        // store a new token in between and lose it.
        if (s.session_token != refused) return false;
        s.session_token.clear();
        return true;
    });
}

}  // namespace brenmoor
