#include "lib/json.hpp"
#include "lib/json_fields.hpp"

#include <optional>
#include <vector>

namespace brenmoor {

namespace {

std::string field_context(std::string_view name) {
    return "field \"" + std::string(name) + "\"";
}

// Reads the fields of one JSON object into a record; remembers only the first failure, so a
// record is either read whole or not at all.
struct FieldReader {
    const Json& object;
    std::optional<Error> error;

    // A missing field is an error naming it.
    template <class T>
    void required(const char* name, T& out) {
        if (error) return;
        auto it = object.find(name);
        if (it == object.end()) {
            error = make_error("missing field \"" + std::string(name) + "\"");
            return;
        }
        read(name, *it, out);
    }

    // A missing field leaves the record's default (empty, false, 0, none).
    template <class T>
    void defaulted(const char* name, T& out) {
        if (error) return;
        auto it = object.find(name);
        if (it == object.end()) return;
        read(name, *it, out);
    }

    template <class T>
    void read(const char* name, const Json& value, T& out) {
        Result<T> decoded = Decoder<T>::decode(value);
        if (!decoded) {
            error = with_context(std::move(decoded.error()), field_context(name));
            return;
        }
        out = std::move(*decoded);
    }
};

// Writes the fields of one record into a JSON object, every one of them, in list order.
struct FieldWriter {
    Json& object;

    template <class T>
    void required(const char* name, const T& value) {
        if constexpr (std::is_arithmetic_v<T>) {
            object[name] = value;
        } else {
            object[name] = encode(value);
        }
    }

    template <class T>
    void defaulted(const char* name, const T& value) {
        required(name, value);
    }
};

// A record is read and written through one field list: a function of a field visitor (a
// FieldReader or a FieldWriter) and the record, naming each field once with its rule.
template <class T, class Fields>
Result<T> read_object(const Json& json, Fields fields) {
    if (!json.is_object()) return make_error("expected an object");
    T record{};
    FieldReader reader{json, std::nullopt};
    fields(reader, record);
    if (reader.error) return std::move(*reader.error);
    return record;
}

// The value of the tag field "type" of an internally tagged object.
Result<std::string> read_type_tag(const Json& json) {
    if (!json.is_object()) return make_error("expected an object");
    std::string type;
    FieldReader reader{json, std::nullopt};
    reader.required("type", type);
    if (reader.error) return std::move(*reader.error);
    return type;
}

// Decodes an alternative of a variant, converting the result.
template <class Variant, class T>
Result<Variant> decode_as(const Json& json) {
    Result<T> value = Decoder<T>::decode(json);
    if (!value) return std::move(value.error());
    return Variant{std::move(*value)};
}

Json tagged(std::string_view type) {
    Json out = Json::object();
    out["type"] = std::string(type);
    return out;
}

// The record's fields as an object, after the tag field "type" when one is given.
template <class T, class Fields>
Json write_object(const T& record, Fields fields, std::string_view type = {}) {
    Json out = type.empty() ? Json::object() : tagged(type);
    FieldWriter writer{out};
    fields(writer, record);
    return out;
}

}  // namespace

namespace {

// Whether arrays and objects nest deeper than `limit` anywhere in `text` (brackets inside
// strings do not count). Records never nest past a handful of levels; a deeper text is refused
// before parsing, since building and destroying such a value recurses once per level.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

Status check_nesting(std::string_view text) {
    if (nests_deeper_than(text, kMaxJsonDepth)) {
        return make_error("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    return Ok{};
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    if (Status shallow = check_nesting(text); !shallow) return shallow.error();
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return make_error(e.what());
    }
}

namespace {

// SAX events of a JSON text, turned into one small Json value per member of the outer object.
class MemberReader final : public nlohmann::json_sax<Json> {
public:
    explicit MemberReader(const MemberSink& on_member) : on_member_(on_member) {}

    bool null() override { return value(Json(nullptr)); }
    bool boolean(bool v) override { return value(Json(v)); }
    bool number_integer(number_integer_t v) override { return value(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return value(Json(v)); }
    bool string(string_t& v) override { return value(Json(std::move(v))); }
    bool binary(binary_t&) override { return false; }  // JSON text has none

    bool start_object(std::size_t) override {
        if (!started_) {
            started_ = true;
            return true;
        }
        return open(Json::object());
    }
    bool key(string_t& name) override {
        (open_.empty() ? member_key_ : key_) = std::move(name);
        return true;
    }
    bool end_object() override { return open_.empty() || close(); }  // empty: the outer object
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        error_ = make_error(e.what());
        return false;
    }

    std::optional<Error> error_;

private:
    bool fail_not_an_object() {
        error_ = make_error("expected an object");
        return false;
    }

    // Places a value: as a member when no container is open, else into the innermost one.
    Json* place(Json v) {
        if (open_.empty()) {
            member_ = std::move(v);
            return &member_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        Json& slot = parent[key_];  // a repeated key keeps its last value, as parse_json does
        slot = std::move(v);
        return &slot;
    }

    bool value(Json v) {
        if (!started_) return fail_not_an_object();
        place(std::move(v));
        return open_.empty() ? deliver() : true;
    }
    bool open(Json container) {
        if (!started_) return fail_not_an_object();
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return open_.empty() ? deliver() : true;
    }
    bool deliver() {
        if (Status accepted = on_member_(member_key_, member_); !accepted) {
            error_ = std::move(accepted.error());
            return false;
        }
        return true;
    }

    const MemberSink& on_member_;
    bool started_ = false;
    std::string member_key_;
    Json member_;
    std::string key_;          // the key of the next value in the innermost open object
    std::vector<Json*> open_;  // the containers being filled, innermost last
};

}  // namespace

Status for_each_member(std::string_view text, const MemberSink& on_member) {
    if (Status shallow = check_nesting(text); !shallow) return shallow;
    MemberReader reader(on_member);
    try {
        if (Json::sax_parse(text.begin(), text.end(), &reader)) return Ok{};
    } catch (const Json::exception& e) {
        return make_error(e.what());
    }
    if (reader.error_) return std::move(*reader.error_);
    return make_error("expected an object");
}

std::string to_compact_text(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- Primitive values ----

Result<std::string> Decoder<std::string>::decode(const Json& json) {
    if (!json.is_string()) return make_error("expected a string");
    return json.get<std::string>();
}

Result<bool> Decoder<bool>::decode(const Json& json) {
    if (!json.is_boolean()) return make_error("expected a boolean");
    return json.get<bool>();
}

// Parsed JSON holds non-negative integers as unsigned; a built value may hold a signed one.
Result<std::uint64_t> Decoder<std::uint64_t>::decode(const Json& json) {
    if (json.is_number_unsigned()) return json.get<std::uint64_t>();
    if (json.is_number_integer() && json.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(json.get<std::int64_t>());
    }
    return make_error("expected an unsigned 64-bit integer");
}

Result<AnnouncePair> Decoder<AnnouncePair>::decode(const Json& json) {
    if (!json.is_array() || json.size() != 2) {
        return make_error("expected a two-element array of event and mode");
    }
    Result<AnnounceEvent> event = Decoder<AnnounceEvent>::decode(json[0]);
    if (!event) return std::move(event.error());
    Result<AnnounceMode> mode = Decoder<AnnounceMode>::decode(json[1]);
    if (!mode) return std::move(mode.error());
    return AnnouncePair{*event, *mode};
}

Json encode(const std::string& value) { return Json(value); }

Json encode(const AnnouncePair& pair) {
    Json out = Json::array();
    out.push_back(encode(pair.first));
    out.push_back(encode(pair.second));
    return out;
}

// ---- Playtest settings and sources ----

constexpr auto local_source_fields = [](auto& f, auto& r) {
    f.required("path", r.path);
    f.defaulted("mount", r.mount);
    f.defaulted("developers_only", r.developers_only);
    f.defaulted("wait_for_open", r.wait_for_open);
};
Result<LocalSource> Decoder<LocalSource>::decode(const Json& json) {
    return read_object<LocalSource>(json, local_source_fields);
}
Json encode(const LocalSource& value) { return write_object(value, local_source_fields, "local"); }

constexpr auto github_release_source_fields = [](auto& f, auto& r) {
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
Result<GithubReleaseSource> Decoder<GithubReleaseSource>::decode(const Json& json) {
    return read_object<GithubReleaseSource>(json, github_release_source_fields);
}
Json encode(const GithubReleaseSource& value) { return write_object(value, github_release_source_fields, "github_release"); }

Result<SourceConfig> Decoder<SourceConfig>::decode(const Json& json) {
    Result<std::string> type = read_type_tag(json);
    if (!type) return std::move(type.error());
    if (*type == "local") return decode_as<SourceConfig, LocalSource>(json);
    if (*type == "github_release") return decode_as<SourceConfig, GithubReleaseSource>(json);
    return make_error("unknown SourceConfig type \"" + *type + "\"");
}

constexpr auto playtest_settings_fields = [](auto& f, auto& r) {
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
Result<PlaytestSettings> Decoder<PlaytestSettings>::decode(const Json& json) {
    return read_object<PlaytestSettings>(json, playtest_settings_fields);
}
Json encode(const PlaytestSettings& value) { return write_object(value, playtest_settings_fields); }

Json encode(const SourceConfig& source) {
    return std::visit([](const auto& kind) { return encode(kind); }, source);
}

// ---- Playtests ----

Result<FileEntry> Decoder<FileEntry>::decode(const Json& json) {
    return read_object<FileEntry>(json, fields::file_entry_fields);
}
Json encode(const FileEntry& value) { return write_object(value, fields::file_entry_fields); }

constexpr auto playtest_summary_fields = [](auto& f, auto& r) {
    f.required("slug", r.slug);
    f.required("name", r.name);
    f.required("state", r.state);
    f.required("build", r.build);
    f.required("timestamp", r.timestamp);
};
Result<PlaytestSummary> Decoder<PlaytestSummary>::decode(const Json& json) {
    return read_object<PlaytestSummary>(json, playtest_summary_fields);
}
Json encode(const PlaytestSummary& value) { return write_object(value, playtest_summary_fields); }

constexpr auto playtest_detail_fields = [](auto& f, auto& r) {
    f.required("slug", r.slug);
    f.required("state", r.state);
    f.required("build", r.build);
    f.required("timestamp", r.timestamp);
    f.required("settings", r.settings);
    f.defaulted("error", r.error);
    f.defaulted("files", r.files);
};
Result<PlaytestDetail> Decoder<PlaytestDetail>::decode(const Json& json) {
    return read_object<PlaytestDetail>(json, playtest_detail_fields);
}
Json encode(const PlaytestDetail& value) { return write_object(value, playtest_detail_fields); }

constexpr auto source_progress_fields = [](auto& f, auto& r) {
    f.required("label", r.label);
    f.required("stage", r.stage);
    f.required("downloaded", r.downloaded);
    f.required("total", r.total);
    f.required("files_done", r.files_done);
};
Result<SourceProgress> Decoder<SourceProgress>::decode(const Json& json) {
    return read_object<SourceProgress>(json, source_progress_fields);
}
Json encode(const SourceProgress& value) { return write_object(value, source_progress_fields); }

constexpr auto playtest_progress_fields = [](auto& f, auto& r) {
    f.required("slug", r.slug);
    f.required("build", r.build);
    f.required("message", r.message);
    f.defaulted("error", r.error);
    f.required("sources", r.sources);
};
Result<PlaytestProgress> Decoder<PlaytestProgress>::decode(const Json& json) {
    return read_object<PlaytestProgress>(json, playtest_progress_fields);
}
Json encode(const PlaytestProgress& value) { return write_object(value, playtest_progress_fields); }

Result<RoleManifest> Decoder<RoleManifest>::decode(const Json& json) {
    return read_object<RoleManifest>(json, fields::role_manifest_fields);
}
Json encode(const RoleManifest& value) { return write_object(value, fields::role_manifest_fields); }

Result<ManifestResponse> Decoder<ManifestResponse>::decode(const Json& json) {
    return read_object<ManifestResponse>(json, fields::manifest_response_fields);
}
Json encode(const ManifestResponse& value) { return write_object(value, fields::manifest_response_fields); }

// ---- Users ----

constexpr auto user_summary_fields = [](auto& f, auto& r) {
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
Result<UserSummary> Decoder<UserSummary>::decode(const Json& json) {
    return read_object<UserSummary>(json, user_summary_fields);
}
Json encode(const UserSummary& value) { return write_object(value, user_summary_fields); }

// ---- Discord ----

constexpr auto role_binding_fields = [](auto& f, auto& r) {
    f.required("role", r.role);
    f.required("guild_id", r.guild_id);
    f.required("role_id", r.role_id);
};
Result<RoleBinding> Decoder<RoleBinding>::decode(const Json& json) {
    return read_object<RoleBinding>(json, role_binding_fields);
}
Json encode(const RoleBinding& value) { return write_object(value, role_binding_fields); }

constexpr auto announce_channel_fields = [](auto& f, auto& r) {
    f.required("guild_id", r.guild_id);
    f.required("channel_id", r.channel_id);
    f.defaulted("events", r.events);
};
Result<AnnounceChannel> Decoder<AnnounceChannel>::decode(const Json& json) {
    return read_object<AnnounceChannel>(json, announce_channel_fields);
}
Json encode(const AnnounceChannel& value) { return write_object(value, announce_channel_fields); }

constexpr auto discord_settings_fields = [](auto& f, auto& r) {
    f.required("bindings", r.bindings);
    f.required("channels", r.channels);
};
Result<DiscordSettings> Decoder<DiscordSettings>::decode(const Json& json) {
    return read_object<DiscordSettings>(json, discord_settings_fields);
}
Json encode(const DiscordSettings& value) { return write_object(value, discord_settings_fields); }

constexpr auto discord_ref_fields = [](auto& f, auto& r) {
    f.required("id", r.id);
    f.required("name", r.name);
};
Result<DiscordRef> Decoder<DiscordRef>::decode(const Json& json) {
    return read_object<DiscordRef>(json, discord_ref_fields);
}
Json encode(const DiscordRef& value) { return write_object(value, discord_ref_fields); }

constexpr auto discord_info_fields = [](auto& f, auto& r) {
    f.required("settings", r.settings);
    f.required("super_admin_id", r.super_admin_id);
    f.required("guilds", r.guilds);
};
Result<DiscordInfo> Decoder<DiscordInfo>::decode(const Json& json) {
    return read_object<DiscordInfo>(json, discord_info_fields);
}
Json encode(const DiscordInfo& value) { return write_object(value, discord_info_fields); }

// ---- Login ----

constexpr auto login_start_response_fields = [](auto& f, auto& r) {
    f.required("poll_key", r.poll_key);
    f.required("authorize_url", r.authorize_url);
};
Result<LoginStartResponse> Decoder<LoginStartResponse>::decode(const Json& json) {
    return read_object<LoginStartResponse>(json, login_start_response_fields);
}
Json encode(const LoginStartResponse& value) { return write_object(value, login_start_response_fields); }

constexpr auto login_result_fields = [](auto& f, auto& r) {
    f.required("status", r.status);
    f.defaulted("session_token", r.session_token);
    f.defaulted("message", r.message);
};
Result<LoginResult> Decoder<LoginResult>::decode(const Json& json) {
    return read_object<LoginResult>(json, login_result_fields);
}
Json encode(const LoginResult& value) { return write_object(value, login_result_fields); }

// ---- Administration requests and replies ----

constexpr auto save_playtest_request_fields = [](auto& f, auto& r) {
    f.defaulted("slug", r.slug);
    f.required("settings", r.settings);
};
Result<SavePlaytestRequest> Decoder<SavePlaytestRequest>::decode(const Json& json) {
    return read_object<SavePlaytestRequest>(json, save_playtest_request_fields);
}
Json encode(const SavePlaytestRequest& value) { return write_object(value, save_playtest_request_fields); }

constexpr auto save_playtest_response_fields = [](auto& f, auto& r) {
    f.required("slug", r.slug);
};
Result<SavePlaytestResponse> Decoder<SavePlaytestResponse>::decode(const Json& json) {
    return read_object<SavePlaytestResponse>(json, save_playtest_response_fields);
}
Json encode(const SavePlaytestResponse& value) { return write_object(value, save_playtest_response_fields); }

constexpr auto set_state_request_fields = [](auto& f, auto& r) {
    f.required("state", r.state);
};
Result<SetStateRequest> Decoder<SetStateRequest>::decode(const Json& json) {
    return read_object<SetStateRequest>(json, set_state_request_fields);
}
Json encode(const SetStateRequest& value) { return write_object(value, set_state_request_fields); }

constexpr auto release_info_fields = [](auto& f, auto& r) {
    f.required("id", r.id);
    f.required("tag", r.tag);
    f.required("name", r.name);
};
Result<ReleaseInfo> Decoder<ReleaseInfo>::decode(const Json& json) {
    return read_object<ReleaseInfo>(json, release_info_fields);
}
Json encode(const ReleaseInfo& value) { return write_object(value, release_info_fields); }

constexpr auto asset_info_fields = [](auto& f, auto& r) {
    f.required("id", r.id);
    f.required("name", r.name);
    f.required("size", r.size);
};
Result<AssetInfo> Decoder<AssetInfo>::decode(const Json& json) {
    return read_object<AssetInfo>(json, asset_info_fields);
}
Json encode(const AssetInfo& value) { return write_object(value, asset_info_fields); }

constexpr auto update_required_fields = [](auto& f, auto& r) {
    f.required("message", r.message);
    f.required("server_version", r.server_version);
    f.required("download", r.download);
};
Result<UpdateRequired> Decoder<UpdateRequired>::decode(const Json& json) {
    return read_object<UpdateRequired>(json, update_required_fields);
}
Json encode(const UpdateRequired& value) { return write_object(value, update_required_fields); }

// ---- Live events ----

constexpr auto hello_event_fields = [](auto& f, auto& r) {
    f.required("username", r.username);
    f.required("discord_id", r.discord_id);
    f.defaulted("role", r.role);
    f.defaulted("denied", r.denied);
};
Result<HelloEvent> Decoder<HelloEvent>::decode(const Json& json) {
    return read_object<HelloEvent>(json, hello_event_fields);
}
Json encode(const HelloEvent& value) { return write_object(value, hello_event_fields, "hello"); }

constexpr auto access_event_fields = [](auto& f, auto& r) {
    f.defaulted("role", r.role);
    f.defaulted("denied", r.denied);
};
Result<AccessEvent> Decoder<AccessEvent>::decode(const Json& json) {
    return read_object<AccessEvent>(json, access_event_fields);
}
Json encode(const AccessEvent& value) { return write_object(value, access_event_fields, "access"); }

constexpr auto playtests_event_fields = [](auto& f, auto& r) { f.required("list", r.list); };
Result<PlaytestsEvent> Decoder<PlaytestsEvent>::decode(const Json& json) { return read_object<PlaytestsEvent>(json, playtests_event_fields); }
Json encode(const PlaytestsEvent& value) { return write_object(value, playtests_event_fields, "playtests"); }

constexpr auto admin_playtests_event_fields = [](auto& f, auto& r) { f.required("list", r.list); };
Result<AdminPlaytestsEvent> Decoder<AdminPlaytestsEvent>::decode(const Json& json) { return read_object<AdminPlaytestsEvent>(json, admin_playtests_event_fields); }
Json encode(const AdminPlaytestsEvent& value) { return write_object(value, admin_playtests_event_fields, "admin_playtests"); }

constexpr auto progress_event_fields = [](auto& f, auto& r) { f.required("list", r.list); };
Result<ProgressEvent> Decoder<ProgressEvent>::decode(const Json& json) { return read_object<ProgressEvent>(json, progress_event_fields); }
Json encode(const ProgressEvent& value) { return write_object(value, progress_event_fields, "progress"); }

constexpr auto users_event_fields = [](auto& f, auto& r) { f.required("list", r.list); };
Result<UsersEvent> Decoder<UsersEvent>::decode(const Json& json) { return read_object<UsersEvent>(json, users_event_fields); }
Json encode(const UsersEvent& value) { return write_object(value, users_event_fields, "users"); }

constexpr auto discord_event_fields = [](auto& f, auto& r) { f.required("info", r.info); };
Result<DiscordEvent> Decoder<DiscordEvent>::decode(const Json& json) { return read_object<DiscordEvent>(json, discord_event_fields); }
Json encode(const DiscordEvent& value) { return write_object(value, discord_event_fields, "discord"); }

constexpr auto logged_out_event_fields = [](auto& f, auto& r) { f.required("reason", r.reason); };
Result<LoggedOutEvent> Decoder<LoggedOutEvent>::decode(const Json& json) { return read_object<LoggedOutEvent>(json, logged_out_event_fields); }
Json encode(const LoggedOutEvent& value) { return write_object(value, logged_out_event_fields, "logged_out"); }

Result<LoginEvent> Decoder<LoginEvent>::decode(const Json& json) {
    Result<LoginResult> result = Decoder<LoginResult>::decode(json);
    if (!result) return std::move(result.error());
    return LoginEvent{std::move(*result)};
}

Result<ServerEvent> Decoder<ServerEvent>::decode(const Json& json) {
    Result<std::string> type = read_type_tag(json);
    if (!type) return std::move(type.error());
    const std::string& kind = *type;
    if (kind == "hello") return decode_as<ServerEvent, HelloEvent>(json);
    if (kind == "access") return decode_as<ServerEvent, AccessEvent>(json);
    if (kind == "playtests") return decode_as<ServerEvent, PlaytestsEvent>(json);
    if (kind == "admin_playtests") return decode_as<ServerEvent, AdminPlaytestsEvent>(json);
    if (kind == "progress") return decode_as<ServerEvent, ProgressEvent>(json);
    if (kind == "users") return decode_as<ServerEvent, UsersEvent>(json);
    if (kind == "discord") return decode_as<ServerEvent, DiscordEvent>(json);
    if (kind == "logged_out") return decode_as<ServerEvent, LoggedOutEvent>(json);
    if (kind == "login") return decode_as<ServerEvent, LoginEvent>(json);
    return make_error("unknown ServerEvent type \"" + kind + "\"");
}

Json encode(const LoginEvent& event) {
    Json out = tagged("login");
    out["status"] = encode(event.result.status);
    out["session_token"] = encode(event.result.session_token);
    out["message"] = encode(event.result.message);
    return out;
}

Json encode(const ServerEvent& event) {
    return std::visit([](const auto& kind) { return encode(kind); }, event);
}

// ---- Sync cache ----

Result<CacheEntry> Decoder<CacheEntry>::decode(const Json& json) {
    return read_object<CacheEntry>(json, fields::cache_entry_fields);
}
Json encode(const CacheEntry& value) { return write_object(value, fields::cache_entry_fields); }

}  // namespace brenmoor
