// The strict JSON reader and the writer: one generic reader and writer driven by each record's
// field list (lib/json_fields.hpp), the primitive values, and the parsers.
#include "lib/json.hpp"

#include <optional>
#include <type_traits>
#include <variant>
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

// A record is read and written through its field list: a function of a field visitor (a
// FieldReader or a FieldWriter) and the record, naming each field once with its rule.
template <class T>
Result<T> read_record(const Json& json) {
    if (!json.is_object()) return make_error("expected an object");
    T record{};
    FieldReader reader{json, std::nullopt};
    RecordFields<T>::list(reader, record);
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

// An internally tagged union: the alternative whose tag the "type" field names.
template <class... Alternatives>
Result<std::variant<Alternatives...>> read_tagged(const Json& json, std::string_view union_name) {
    using Union = std::variant<Alternatives...>;
    Result<std::string> type = read_type_tag(json);
    if (!type) return std::move(type.error());
    std::optional<Result<Union>> read;
    auto try_alternative = [&]<class T>(std::type_identity<T>) {
        if (read || RecordFields<T>::tag != *type) return;
        Result<T> value = read_record<T>(json);
        read = value ? Result<Union>(Union{std::move(*value)}) : Result<Union>(std::move(value.error()));
    };
    (try_alternative(std::type_identity<Alternatives>{}), ...);
    if (read) return std::move(*read);
    return make_error("unknown " + std::string(union_name) + " type \"" + *type + "\"");
}

template <class T>
Json write_record(const T& record) {
    Json out = Json::object();
    if constexpr (!RecordFields<T>::tag.empty()) out["type"] = std::string(RecordFields<T>::tag);
    FieldWriter writer{out};
    RecordFields<T>::list(writer, record);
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

// ---- Records ----

template <Record T>
Result<T> decode_record(const Json& json) {
    return read_record<T>(json);
}

template <Record T>
Json encode(const T& value) {
    return write_record(value);
}

// Each record's reader and writer, compiled here once.
#define BRENMOOR_RECORD_CODEC(T, fields_list, type_tag) \
    template Result<T> decode_record<T>(const Json& json); \
    template Json encode<T>(const T& value);
BRENMOOR_FOR_EACH_RECORD(BRENMOOR_RECORD_CODEC)
#undef BRENMOOR_RECORD_CODEC

// ---- Tagged unions ----

Result<SourceConfig> Decoder<SourceConfig>::decode(const Json& json) {
    return read_tagged<LocalSource, GithubReleaseSource>(json, "SourceConfig");
}

Json encode(const SourceConfig& source) {
    return std::visit([](const auto& kind) { return encode(kind); }, source);
}

Result<ServerEvent> Decoder<ServerEvent>::decode(const Json& json) {
    return read_tagged<HelloEvent, AccessEvent, PlaytestsEvent, AdminPlaytestsEvent, ProgressEvent, UsersEvent,
                       DiscordEvent, LoggedOutEvent, LoginEvent>(json, "ServerEvent");
}

Json encode(const ServerEvent& event) {
    return std::visit([](const auto& kind) { return encode(kind); }, event);
}

}  // namespace brenmoor
