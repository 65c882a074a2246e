// The field lists of the records, read and written by the generic reader and writer of
// json.cpp and, for the large documents of a sync, by the fast reader of json_fast.cpp. A field
// list is a function of a field visitor and a record that names each field once with its rule:
// `required` (a missing field is an error) or `defaulted` (a missing field leaves the record's
// default). RecordFields<T> gives a record's list and, for a record written as one alternative
// of a tagged union, the value of its "type" field.
#pragma once

#include <string_view>

#include "lib/records.hpp"

namespace brenmoor {

namespace fields {


// The order here is a contract, since it is the order in which the fields are written and the bit
// position the fast reader gives each one. Places 0, 1 and 2 are all required, so the required
// bits are 7; an entry without "size" ends with 3 seen, and the text goes to the strict reader.
inline constexpr auto file_entry_fields = [](auto& f, auto& r) {
    f.required("path", r.path);
    f.required("blake3", r.blake3);
    f.required("size", r.size);
};

// Only places 0 and 1 are required (bits 3), so a manifest without "preserve" keeps the empty
// list. Missing is not the same as null: a null "preserve" is an error, because the field is a
// list and not an optional.
inline constexpr auto role_manifest_fields = [](auto& f, auto& r) {
    f.required("command_line", r.command_line);
    f.required("files", r.files);
    f.defaulted("preserve", r.preserve);
};

// This list and the ones it reaches are also walked by the fast reader, so a field added to them
// needs a read_value overload in json_fast.cpp for its type, which has none for bool or optional.
// The 32-bit masks there also limit such a list to 32 fields.
inline constexpr auto manifest_response_fields = [](auto& f, auto& r) {
    f.required("name", r.name);
    f.required("timestamp", r.timestamp);
    f.required("manifest", r.manifest);
};

// With each field required, one entry that lacks "mtime" fails the whole map and not just that
// entry.
inline constexpr auto cache_entry_fields = [](auto& f, auto& r) {
    f.required("size", r.size);
    f.required("mtime", r.mtime);
    f.required("blake3", r.blake3);
};

// The "type" member is not listed, because it comes from the record's tag and is written ahead of
// these fields.
inline constexpr auto local_source_fields = [](auto& f, auto& r) {
    f.required("path", r.path);
    f.defaulted("mount", r.mount);
    f.defaulted("developers_only", r.developers_only);
    f.defaulted("wait_for_open", r.wait_for_open);
};

// Both ids and both names are required, while what narrows or places the content may be left out.
// The order matters for writing only: a text may give "release_tag" before "type" and still
// decode.
inline constexpr auto github_release_source_fields = [](auto& f, auto& r) {
    f.required("release_id", r.release_id);
    f.required("release_tag", r.release_tag);
    f.required("asset_id", r.asset_id);
    f.required("asset_name", r.asset_name);
    f.defaulted("mount", r.mount);
    f.defaulted("extract", r.extract);
    f.defaulted("root", r.root);
    f.defaulted("filter", r.filter);
    f.defaulted("developers_only", r.developers_only);
    f.defaulted("wait_for_open", r.wait_for_open);
};

// The developer variants, "preserve" and "exclude" may be missing and then stay empty strings,
// while their plain and admin counterparts must be sent even when empty. Writing makes no such
// difference: a default record still writes each of these fields.
inline constexpr auto playtest_settings_fields = [](auto& f, auto& r) {
    f.required("name", r.name);
    f.required("sources", r.sources);
    f.required("roles", r.roles);
    f.required("init", r.init);
    f.required("init_admin", r.init_admin);
    f.defaulted("init_developer", r.init_developer);
    f.required("command_line", r.command_line);
    f.required("admin_command_line", r.admin_command_line);
    f.defaulted("developer_command_line", r.developer_command_line);
    f.defaulted("preserve", r.preserve);
    f.defaulted("exclude", r.exclude);
};

inline constexpr auto playtest_summary_fields = [](auto& f, auto& r) {
    f.required("slug", r.slug);
    f.required("name", r.name);
    f.required("state", r.state);
    f.required("build", r.build);
    f.required("timestamp", r.timestamp);
};

// The name is not a field at this level; it is read from "settings". For "files", null or a
// missing field gives no list, which callers can tell apart from the empty list that [] gives.
inline constexpr auto playtest_detail_fields = [](auto& f, auto& r) {
    f.required("slug", r.slug);
    f.required("state", r.state);
    f.required("build", r.build);
    f.required("timestamp", r.timestamp);
    f.required("settings", r.settings);
    f.defaulted("error", r.error);
    f.defaulted("files", r.files);
};

inline constexpr auto source_progress_fields = [](auto& f, auto& r) {
    f.required("label", r.label);
    f.required("stage", r.stage);
    f.required("downloaded", r.downloaded);
    f.required("total", r.total);
    f.required("files_done", r.files_done);
};

inline constexpr auto playtest_progress_fields = [](auto& f, auto& r) {
    f.required("slug", r.slug);
    f.required("build", r.build);
    f.required("message", r.message);
    f.defaulted("error", r.error);
    f.required("sources", r.sources);
};

// "ip" must be present even when it is the empty string. A user without "first_seen" reads as 0,
// and one without "role" as no role.
inline constexpr auto user_summary_fields = [](auto& f, auto& r) {
    f.required("discord_id", r.discord_id);
    f.required("username", r.username);
    f.defaulted("role", r.role);
    f.required("banned", r.banned);
    f.defaulted("super_admin", r.super_admin);
    f.defaulted("logged_in", r.logged_in);
    f.required("online", r.online);
    f.required("ip", r.ip);
    f.defaulted("first_seen", r.first_seen);
    f.required("last_seen", r.last_seen);
};

inline constexpr auto role_binding_fields = [](auto& f, auto& r) {
    f.required("role", r.role);
    f.required("guild_id", r.guild_id);
    f.required("role_id", r.role_id);
};

// Missing "events" reads as an empty list, and an empty list is written as []. Each item is a
// two-element array such as ["new_user","disabled"], not an object.
inline constexpr auto announce_channel_fields = [](auto& f, auto& r) {
    f.required("guild_id", r.guild_id);
    f.required("channel_id", r.channel_id);
    f.defaulted("events", r.events);
};

inline constexpr auto discord_settings_fields = [](auto& f, auto& r) {
    f.required("bindings", r.bindings);
    f.required("channels", r.channels);
};

inline constexpr auto discord_ref_fields = [](auto& f, auto& r) {
    f.required("id", r.id);
    f.required("name", r.name);
};

inline constexpr auto discord_info_fields = [](auto& f, auto& r) {
    f.required("settings", r.settings);
    f.required("super_admin_id", r.super_admin_id);
    f.required("guilds", r.guilds);
};

inline constexpr auto login_start_response_fields = [](auto& f, auto& r) {
    f.required("poll_key", r.poll_key);
    f.required("authorize_url", r.authorize_url);
};

// Shared with login_event_fields, so a field added here also appears in the login event, and its
// name must not be "type".
inline constexpr auto login_result_fields = [](auto& f, auto& r) {
    f.required("status", r.status);
    f.defaulted("session_token", r.session_token);
    f.defaulted("message", r.message);
};

// A null or missing "slug" both read as no slug, and no slug is written as null and not left out.
inline constexpr auto save_playtest_request_fields = [](auto& f, auto& r) {
    f.defaulted("slug", r.slug);
    f.required("settings", r.settings);
};

inline constexpr auto save_playtest_response_fields = [](auto& f, auto& r) {
    f.required("slug", r.slug);
};

inline constexpr auto set_state_request_fields = [](auto& f, auto& r) {
    f.required("state", r.state);
};

inline constexpr auto release_info_fields = [](auto& f, auto& r) {
    f.required("id", r.id);
    f.required("tag", r.tag);
    f.required("name", r.name);
};

inline constexpr auto asset_info_fields = [](auto& f, auto& r) {
    f.required("id", r.id);
    f.required("name", r.name);
    f.required("size", r.size);
};

inline constexpr auto update_required_fields = [](auto& f, auto& r) {
    f.required("message", r.message);
    f.required("server_version", r.server_version);
    f.required("download", r.download);
};

inline constexpr auto hello_event_fields = [](auto& f, auto& r) {
    f.required("username", r.username);
    f.required("discord_id", r.discord_id);
    f.defaulted("role", r.role);
    f.defaulted("denied", r.denied);
};

// Nothing is required, so an event holding just its "type" decodes, with both fields empty.
inline constexpr auto access_event_fields = [](auto& f, auto& r) {
    f.defaulted("role", r.role);
    f.defaulted("denied", r.denied);
};

// The events from here on are thin wrappers: the list sits under one required member, so an event
// without it is an error and does not pass for an empty list.
inline constexpr auto playtests_event_fields = [](auto& f, auto& r) { f.required("list", r.list); };

inline constexpr auto admin_playtests_event_fields = [](auto& f, auto& r) { f.required("list", r.list); };

inline constexpr auto progress_event_fields = [](auto& f, auto& r) { f.required("list", r.list); };

inline constexpr auto users_event_fields = [](auto& f, auto& r) { f.required("list", r.list); };

inline constexpr auto discord_event_fields = [](auto& f, auto& r) { f.required("info", r.info); };

inline constexpr auto logged_out_event_fields = [](auto& f, auto& r) { f.required("reason", r.reason); };

// A login event carries a login result's fields, flat beside its "type".
inline constexpr auto login_event_fields = [](auto& f, auto& r) { login_result_fields(f, r.result); };

}  // namespace fields

// Declared but not defined, so that naming a member of it for a type without a row is a
// substitution failure. That makes the Record concept false for such a type instead of stopping
// the build.
template <class T>
struct RecordFields;

// Read and written by json.cpp's generic reader and writer.
template <class T>
concept Record = requires { RecordFields<T>::list; };

// Every record, its field list and its tag ("": none): one row each.
#define BRENMOOR_FOR_EACH_RECORD(X) \
    X(FileEntry, file_entry_fields, "") \
    X(RoleManifest, role_manifest_fields, "") \
    X(ManifestResponse, manifest_response_fields, "") \
    X(CacheEntry, cache_entry_fields, "") \
    X(LocalSource, local_source_fields, "local") \
    X(GithubReleaseSource, github_release_source_fields, "github_release") \
    X(PlaytestSettings, playtest_settings_fields, "") \
    X(PlaytestSummary, playtest_summary_fields, "") \
    X(PlaytestDetail, playtest_detail_fields, "") \
    X(SourceProgress, source_progress_fields, "") \
    X(PlaytestProgress, playtest_progress_fields, "") \
    X(UserSummary, user_summary_fields, "") \
    X(RoleBinding, role_binding_fields, "") \
    X(AnnounceChannel, announce_channel_fields, "") \
    X(DiscordSettings, discord_settings_fields, "") \
    X(DiscordRef, discord_ref_fields, "") \
    X(DiscordInfo, discord_info_fields, "") \
    X(LoginStartResponse, login_start_response_fields, "") \
    X(LoginResult, login_result_fields, "") \
    X(SavePlaytestRequest, save_playtest_request_fields, "") \
    X(SavePlaytestResponse, save_playtest_response_fields, "") \
    X(SetStateRequest, set_state_request_fields, "") \
    X(ReleaseInfo, release_info_fields, "") \
    X(AssetInfo, asset_info_fields, "") \
    X(UpdateRequired, update_required_fields, "") \
    X(HelloEvent, hello_event_fields, "hello") \
    X(AccessEvent, access_event_fields, "access") \
    X(PlaytestsEvent, playtests_event_fields, "playtests") \
    X(AdminPlaytestsEvent, admin_playtests_event_fields, "admin_playtests") \
    X(ProgressEvent, progress_event_fields, "progress") \
    X(UsersEvent, users_event_fields, "users") \
    X(DiscordEvent, discord_event_fields, "discord") \
    X(LoggedOutEvent, logged_out_event_fields, "logged_out") \
    X(LoginEvent, login_event_fields, "login")

// The parameter names differ from the member names on purpose: a parameter called list or tag
// would also be replaced where the members are declared.
#define BRENMOOR_RECORD_FIELDS(T, fields_list, type_tag)  \
    template <>                                           \
    struct RecordFields<T> {                              \
        static constexpr auto list = fields::fields_list; \
        static constexpr std::string_view tag = type_tag; \
    };
// Each row becomes one specialization: the LocalSource row gives RecordFields<LocalSource> with
// local_source_fields as its list and "local" as its tag. A record left out of the table has no
// specialization, so its field list alone does not make it readable or writable.
BRENMOOR_FOR_EACH_RECORD(BRENMOOR_RECORD_FIELDS)
#undef BRENMOOR_RECORD_FIELDS

}  // namespace brenmoor
