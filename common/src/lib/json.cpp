#include "lib/json.hpp"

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

Json optional_text(const std::optional<std::string>& value) {
    if (!value) return Json(nullptr);
    return Json(*value);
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

Result<LocalSource> Decoder<LocalSource>::decode(const Json& json) {
    return read_object<LocalSource>(json, [](FieldReader& f, LocalSource& r) {
        f.required("path", r.path);
        f.defaulted("mount", r.mount);
        f.defaulted("developers_only", r.developers_only);
        f.defaulted("wait_for_open", r.wait_for_open);
    });
}

Result<GithubReleaseSource> Decoder<GithubReleaseSource>::decode(const Json& json) {
    return read_object<GithubReleaseSource>(json, [](FieldReader& f, GithubReleaseSource& r) {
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
    });
}

Result<SourceConfig> Decoder<SourceConfig>::decode(const Json& json) {
    Result<std::string> type = read_type_tag(json);
    if (!type) return std::move(type.error());
    if (*type == "local") return decode_as<SourceConfig, LocalSource>(json);
    if (*type == "github_release") return decode_as<SourceConfig, GithubReleaseSource>(json);
    return make_error("unknown SourceConfig type \"" + *type + "\"");
}

Result<PlaytestSettings> Decoder<PlaytestSettings>::decode(const Json& json) {
    return read_object<PlaytestSettings>(json, [](FieldReader& f, PlaytestSettings& r) {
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
    });
}

Json encode(const LocalSource& source) {
    Json out = tagged("local");
    out["path"] = source.path;
    out["mount"] = source.mount;
    out["developers_only"] = source.developers_only;
    out["wait_for_open"] = source.wait_for_open;
    return out;
}

Json encode(const GithubReleaseSource& source) {
    Json out = tagged("github_release");
    out["release_id"] = source.release_id;
    out["release_tag"] = source.release_tag;
    out["asset_id"] = source.asset_id;
    out["asset_name"] = source.asset_name;
    out["mount"] = source.mount;
    out["extract"] = source.extract;
    out["root"] = source.root;
    out["filter"] = source.filter;
    out["developers_only"] = source.developers_only;
    out["wait_for_open"] = source.wait_for_open;
    return out;
}

Json encode(const SourceConfig& source) {
    return std::visit([](const auto& kind) { return encode(kind); }, source);
}

Json encode(const PlaytestSettings& value) {
    Json out = Json::object();
    out["name"] = value.name;
    out["sources"] = encode(value.sources);
    out["roles"] = encode(value.roles);
    out["init"] = value.init;
    out["init_admin"] = value.init_admin;
    out["init_developer"] = value.init_developer;
    out["command_line"] = value.command_line;
    out["admin_command_line"] = value.admin_command_line;
    out["developer_command_line"] = value.developer_command_line;
    out["preserve"] = value.preserve;
    out["exclude"] = value.exclude;
    return out;
}

// ---- Playtests ----

Result<FileEntry> Decoder<FileEntry>::decode(const Json& json) {
    return read_object<FileEntry>(json, [](FieldReader& f, FileEntry& r) {
        f.required("path", r.path);
        f.required("blake3", r.blake3);
        f.required("size", r.size);
    });
}

Result<PlaytestSummary> Decoder<PlaytestSummary>::decode(const Json& json) {
    return read_object<PlaytestSummary>(json, [](FieldReader& f, PlaytestSummary& r) {
        f.required("slug", r.slug);
        f.required("name", r.name);
        f.required("state", r.state);
        f.required("build", r.build);
        f.required("timestamp", r.timestamp);
    });
}

Result<PlaytestDetail> Decoder<PlaytestDetail>::decode(const Json& json) {
    return read_object<PlaytestDetail>(json, [](FieldReader& f, PlaytestDetail& r) {
        f.required("slug", r.slug);
        f.required("state", r.state);
        f.required("build", r.build);
        f.required("timestamp", r.timestamp);
        f.required("settings", r.settings);
        f.defaulted("error", r.error);
        f.defaulted("files", r.files);
    });
}

Result<SourceProgress> Decoder<SourceProgress>::decode(const Json& json) {
    return read_object<SourceProgress>(json, [](FieldReader& f, SourceProgress& r) {
        f.required("label", r.label);
        f.required("stage", r.stage);
        f.required("downloaded", r.downloaded);
        f.required("total", r.total);
        f.required("files_done", r.files_done);
    });
}

Result<PlaytestProgress> Decoder<PlaytestProgress>::decode(const Json& json) {
    return read_object<PlaytestProgress>(json, [](FieldReader& f, PlaytestProgress& r) {
        f.required("slug", r.slug);
        f.required("build", r.build);
        f.required("message", r.message);
        f.defaulted("error", r.error);
        f.required("sources", r.sources);
    });
}

Result<RoleManifest> Decoder<RoleManifest>::decode(const Json& json) {
    return read_object<RoleManifest>(json, [](FieldReader& f, RoleManifest& r) {
        f.required("command_line", r.command_line);
        f.required("files", r.files);
        f.defaulted("preserve", r.preserve);
    });
}

Result<ManifestResponse> Decoder<ManifestResponse>::decode(const Json& json) {
    return read_object<ManifestResponse>(json, [](FieldReader& f, ManifestResponse& r) {
        f.required("name", r.name);
        f.required("timestamp", r.timestamp);
        f.required("manifest", r.manifest);
    });
}

Json encode(const FileEntry& value) {
    Json out = Json::object();
    out["path"] = value.path;
    out["blake3"] = value.blake3;
    out["size"] = value.size;
    return out;
}

Json encode(const PlaytestSummary& value) {
    Json out = Json::object();
    out["slug"] = value.slug;
    out["name"] = value.name;
    out["state"] = encode(value.state);
    out["build"] = encode(value.build);
    out["timestamp"] = value.timestamp;
    return out;
}

Json encode(const PlaytestDetail& value) {
    Json out = Json::object();
    out["slug"] = value.slug;
    out["state"] = encode(value.state);
    out["build"] = encode(value.build);
    out["timestamp"] = value.timestamp;
    out["settings"] = encode(value.settings);
    out["error"] = optional_text(value.error);
    out["files"] = encode(value.files);
    return out;
}

Json encode(const SourceProgress& value) {
    Json out = Json::object();
    out["label"] = value.label;
    out["stage"] = value.stage;
    out["downloaded"] = value.downloaded;
    out["total"] = value.total;
    out["files_done"] = value.files_done;
    return out;
}

Json encode(const PlaytestProgress& value) {
    Json out = Json::object();
    out["slug"] = value.slug;
    out["build"] = encode(value.build);
    out["message"] = value.message;
    out["error"] = optional_text(value.error);
    out["sources"] = encode(value.sources);
    return out;
}

Json encode(const RoleManifest& value) {
    Json out = Json::object();
    out["command_line"] = value.command_line;
    out["files"] = encode(value.files);
    out["preserve"] = encode(value.preserve);
    return out;
}

Json encode(const ManifestResponse& value) {
    Json out = Json::object();
    out["name"] = value.name;
    out["timestamp"] = value.timestamp;
    out["manifest"] = encode(value.manifest);
    return out;
}

// ---- Users ----

Result<UserSummary> Decoder<UserSummary>::decode(const Json& json) {
    return read_object<UserSummary>(json, [](FieldReader& f, UserSummary& r) {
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
    });
}

Json encode(const UserSummary& value) {
    Json out = Json::object();
    out["discord_id"] = value.discord_id;
    out["username"] = value.username;
    out["role"] = optional_text(value.role);
    out["banned"] = value.banned;
    out["super_admin"] = value.super_admin;
    out["logged_in"] = value.logged_in;
    out["online"] = value.online;
    out["ip"] = value.ip;
    out["first_seen"] = value.first_seen;
    out["last_seen"] = value.last_seen;
    return out;
}

// ---- Discord ----

Result<RoleBinding> Decoder<RoleBinding>::decode(const Json& json) {
    return read_object<RoleBinding>(json, [](FieldReader& f, RoleBinding& r) {
        f.required("role", r.role);
        f.required("guild_id", r.guild_id);
        f.required("role_id", r.role_id);
    });
}

Result<AnnounceChannel> Decoder<AnnounceChannel>::decode(const Json& json) {
    return read_object<AnnounceChannel>(json, [](FieldReader& f, AnnounceChannel& r) {
        f.required("guild_id", r.guild_id);
        f.required("channel_id", r.channel_id);
        f.defaulted("events", r.events);
    });
}

Result<DiscordSettings> Decoder<DiscordSettings>::decode(const Json& json) {
    return read_object<DiscordSettings>(json, [](FieldReader& f, DiscordSettings& r) {
        f.required("bindings", r.bindings);
        f.required("channels", r.channels);
    });
}

Result<DiscordRef> Decoder<DiscordRef>::decode(const Json& json) {
    return read_object<DiscordRef>(json, [](FieldReader& f, DiscordRef& r) {
        f.required("id", r.id);
        f.required("name", r.name);
    });
}

Result<DiscordInfo> Decoder<DiscordInfo>::decode(const Json& json) {
    return read_object<DiscordInfo>(json, [](FieldReader& f, DiscordInfo& r) {
        f.required("settings", r.settings);
        f.required("super_admin_id", r.super_admin_id);
        f.required("guilds", r.guilds);
    });
}

Json encode(const RoleBinding& value) {
    Json out = Json::object();
    out["role"] = value.role;
    out["guild_id"] = value.guild_id;
    out["role_id"] = value.role_id;
    return out;
}

Json encode(const AnnounceChannel& value) {
    Json out = Json::object();
    out["guild_id"] = value.guild_id;
    out["channel_id"] = value.channel_id;
    out["events"] = encode(value.events);
    return out;
}

Json encode(const DiscordSettings& value) {
    Json out = Json::object();
    out["bindings"] = encode(value.bindings);
    out["channels"] = encode(value.channels);
    return out;
}

Json encode(const DiscordRef& value) {
    Json out = Json::object();
    out["id"] = value.id;
    out["name"] = value.name;
    return out;
}

Json encode(const DiscordInfo& value) {
    Json out = Json::object();
    out["settings"] = encode(value.settings);
    out["super_admin_id"] = value.super_admin_id;
    out["guilds"] = encode(value.guilds);
    return out;
}

// ---- Login ----

Result<LoginStartResponse> Decoder<LoginStartResponse>::decode(const Json& json) {
    return read_object<LoginStartResponse>(json, [](FieldReader& f, LoginStartResponse& r) {
        f.required("poll_key", r.poll_key);
        f.required("authorize_url", r.authorize_url);
    });
}

Result<LoginResult> Decoder<LoginResult>::decode(const Json& json) {
    return read_object<LoginResult>(json, [](FieldReader& f, LoginResult& r) {
        f.required("status", r.status);
        f.defaulted("session_token", r.session_token);
        f.defaulted("message", r.message);
    });
}

Json encode(const LoginStartResponse& value) {
    Json out = Json::object();
    out["poll_key"] = value.poll_key;
    out["authorize_url"] = value.authorize_url;
    return out;
}

Json encode(const LoginResult& value) {
    Json out = Json::object();
    out["status"] = encode(value.status);
    out["session_token"] = optional_text(value.session_token);
    out["message"] = optional_text(value.message);
    return out;
}

// ---- Administration requests and replies ----

Result<SavePlaytestRequest> Decoder<SavePlaytestRequest>::decode(const Json& json) {
    return read_object<SavePlaytestRequest>(json, [](FieldReader& f, SavePlaytestRequest& r) {
        f.defaulted("slug", r.slug);
        f.required("settings", r.settings);
    });
}

Result<SavePlaytestResponse> Decoder<SavePlaytestResponse>::decode(const Json& json) {
    return read_object<SavePlaytestResponse>(json, [](FieldReader& f, SavePlaytestResponse& r) {
        f.required("slug", r.slug);
    });
}

Result<SetStateRequest> Decoder<SetStateRequest>::decode(const Json& json) {
    return read_object<SetStateRequest>(json, [](FieldReader& f, SetStateRequest& r) {
        f.required("state", r.state);
    });
}

Result<ReleaseInfo> Decoder<ReleaseInfo>::decode(const Json& json) {
    return read_object<ReleaseInfo>(json, [](FieldReader& f, ReleaseInfo& r) {
        f.required("id", r.id);
        f.required("tag", r.tag);
        f.required("name", r.name);
    });
}

Result<AssetInfo> Decoder<AssetInfo>::decode(const Json& json) {
    return read_object<AssetInfo>(json, [](FieldReader& f, AssetInfo& r) {
        f.required("id", r.id);
        f.required("name", r.name);
        f.required("size", r.size);
    });
}

Result<UpdateRequired> Decoder<UpdateRequired>::decode(const Json& json) {
    return read_object<UpdateRequired>(json, [](FieldReader& f, UpdateRequired& r) {
        f.required("message", r.message);
        f.required("server_version", r.server_version);
        f.required("download", r.download);
    });
}

Json encode(const SavePlaytestRequest& value) {
    Json out = Json::object();
    out["slug"] = optional_text(value.slug);
    out["settings"] = encode(value.settings);
    return out;
}

Json encode(const SavePlaytestResponse& value) {
    Json out = Json::object();
    out["slug"] = value.slug;
    return out;
}

Json encode(const SetStateRequest& value) {
    Json out = Json::object();
    out["state"] = encode(value.state);
    return out;
}

Json encode(const ReleaseInfo& value) {
    Json out = Json::object();
    out["id"] = value.id;
    out["tag"] = value.tag;
    out["name"] = value.name;
    return out;
}

Json encode(const AssetInfo& value) {
    Json out = Json::object();
    out["id"] = value.id;
    out["name"] = value.name;
    out["size"] = value.size;
    return out;
}

Json encode(const UpdateRequired& value) {
    Json out = Json::object();
    out["message"] = value.message;
    out["server_version"] = value.server_version;
    out["download"] = value.download;
    return out;
}

// ---- Live events ----

Result<HelloEvent> Decoder<HelloEvent>::decode(const Json& json) {
    return read_object<HelloEvent>(json, [](FieldReader& f, HelloEvent& r) {
        f.required("username", r.username);
        f.required("discord_id", r.discord_id);
        f.defaulted("role", r.role);
        f.defaulted("denied", r.denied);
    });
}

Result<AccessEvent> Decoder<AccessEvent>::decode(const Json& json) {
    return read_object<AccessEvent>(json, [](FieldReader& f, AccessEvent& r) {
        f.defaulted("role", r.role);
        f.defaulted("denied", r.denied);
    });
}

Result<PlaytestsEvent> Decoder<PlaytestsEvent>::decode(const Json& json) {
    return read_object<PlaytestsEvent>(
        json, [](FieldReader& f, PlaytestsEvent& r) { f.required("list", r.list); });
}

Result<AdminPlaytestsEvent> Decoder<AdminPlaytestsEvent>::decode(const Json& json) {
    return read_object<AdminPlaytestsEvent>(
        json, [](FieldReader& f, AdminPlaytestsEvent& r) { f.required("list", r.list); });
}

Result<ProgressEvent> Decoder<ProgressEvent>::decode(const Json& json) {
    return read_object<ProgressEvent>(
        json, [](FieldReader& f, ProgressEvent& r) { f.required("list", r.list); });
}

Result<UsersEvent> Decoder<UsersEvent>::decode(const Json& json) {
    return read_object<UsersEvent>(
        json, [](FieldReader& f, UsersEvent& r) { f.required("list", r.list); });
}

Result<DiscordEvent> Decoder<DiscordEvent>::decode(const Json& json) {
    return read_object<DiscordEvent>(
        json, [](FieldReader& f, DiscordEvent& r) { f.required("info", r.info); });
}

Result<LoggedOutEvent> Decoder<LoggedOutEvent>::decode(const Json& json) {
    return read_object<LoggedOutEvent>(
        json, [](FieldReader& f, LoggedOutEvent& r) { f.required("reason", r.reason); });
}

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

Json encode(const HelloEvent& event) {
    Json out = tagged("hello");
    out["username"] = event.username;
    out["discord_id"] = event.discord_id;
    out["role"] = optional_text(event.role);
    out["denied"] = optional_text(event.denied);
    return out;
}

Json encode(const AccessEvent& event) {
    Json out = tagged("access");
    out["role"] = optional_text(event.role);
    out["denied"] = optional_text(event.denied);
    return out;
}

Json encode(const PlaytestsEvent& event) {
    Json out = tagged("playtests");
    out["list"] = encode(event.list);
    return out;
}

Json encode(const AdminPlaytestsEvent& event) {
    Json out = tagged("admin_playtests");
    out["list"] = encode(event.list);
    return out;
}

Json encode(const ProgressEvent& event) {
    Json out = tagged("progress");
    out["list"] = encode(event.list);
    return out;
}

Json encode(const UsersEvent& event) {
    Json out = tagged("users");
    out["list"] = encode(event.list);
    return out;
}

Json encode(const DiscordEvent& event) {
    Json out = tagged("discord");
    out["info"] = encode(event.info);
    return out;
}

Json encode(const LoggedOutEvent& event) {
    Json out = tagged("logged_out");
    out["reason"] = event.reason;
    return out;
}

Json encode(const LoginEvent& event) {
    Json out = tagged("login");
    out["status"] = encode(event.result.status);
    out["session_token"] = optional_text(event.result.session_token);
    out["message"] = optional_text(event.result.message);
    return out;
}

Json encode(const ServerEvent& event) {
    return std::visit([](const auto& kind) { return encode(kind); }, event);
}

// ---- Sync cache ----

Result<CacheEntry> Decoder<CacheEntry>::decode(const Json& json) {
    return read_object<CacheEntry>(json, [](FieldReader& f, CacheEntry& r) {
        f.required("size", r.size);
        f.required("mtime", r.mtime);
        f.required("blake3", r.blake3);
    });
}

Json encode(const CacheEntry& value) {
    Json out = Json::object();
    out["size"] = value.size;
    out["mtime"] = value.mtime;
    out["blake3"] = value.blake3;
    return out;
}

}  // namespace brenmoor
