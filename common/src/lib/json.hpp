// Strict JSON reading and compact writing of the shared records.
//
//   decode<ManifestResponse>(json)            -> Result<ManifestResponse>
//   decode_text<std::vector<ReleaseInfo>>(body)
//   encode(record)                             -> Json (fields in declared order, all present)
//   encode_text(record)                        -> compact text
//
// Reading: a missing required field, a wrong JSON type, an unknown enumeration value or a
// bad u64 (negative, fraction, out of range) fails the whole record; the error names the
// path, e.g. `field "settings": field "sources": item 2: missing field "path"`. List items
// are counted from 0. Unknown fields are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/enums.hpp"
#include "lib/error.hpp"
#include "lib/json_fields.hpp"
#include "lib/records.hpp"

namespace brenmoor {

using Json = nlohmann::ordered_json;

// Specialised for every record, enumeration, std::string, bool, std::uint64_t, and for
// std::vector / std::optional / string-keyed maps of any of them.
template <class T>
struct Decoder;

template <class T>
Result<T> decode(const Json& json) {
    return Decoder<T>::decode(json);
}

// The deepest nesting of arrays and objects a JSON text may have; deeper texts are refused with
// "JSON nested deeper than 64 levels".
inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses the text, then decodes it. A parse failure carries the JSON parser's message.
Result<Json> parse_json(std::string_view text);

template <class T>
Result<T> decode_text(std::string_view text) {
    Result<Json> json = parse_json(text);
    if (!json) return json.error();
    return decode<T>(*json);
}

// Calls `on_member` with each member of the JSON object that `text` holds, in order, each value
// parsed on its own. Unlike parse_json, no object of the whole size is built: an ordered
// object searches all earlier keys on every insert, so a large one costs the square of its size.
// Errors: the JSON parser's message, "expected an object", or the first error of `on_member`.
using MemberSink = std::function<Status(std::string& key, Json& value)>;
Status for_each_member(std::string_view text, const MemberSink& on_member);

// decode_text for a string-keyed map of any size (the sync cache): linear in the number of
// entries. Its result equals decode_text's, except that when a key is given twice every one
// of its values must decode (the last one is kept).
template <class Map>
Result<Map> decode_map_text(std::string_view text) {
    Map out;
    Status read = for_each_member(text, [&](std::string& key, Json& item) -> Status {
        auto value = Decoder<typename Map::mapped_type>::decode(item);
        if (!value) return with_context(std::move(value.error()), "entry \"" + key + "\"");
        out.insert_or_assign(std::move(key), std::move(*value));
        return Ok{};
    });
    if (!read) return std::move(read.error());
    return out;
}

// ---- Decoders ----

#define BRENMOOR_DECLARE_DECODER(T)               \
    template <>                                   \
    struct Decoder<T> {                           \
        static Result<T> decode(const Json& json); \
    }

BRENMOOR_DECLARE_DECODER(std::string);
BRENMOOR_DECLARE_DECODER(bool);
BRENMOOR_DECLARE_DECODER(std::uint64_t);
BRENMOOR_DECLARE_DECODER(AnnouncePair);
BRENMOOR_DECLARE_DECODER(SourceConfig);
BRENMOOR_DECLARE_DECODER(ServerEvent);

#undef BRENMOOR_DECLARE_DECODER

// Every record (lib/json_fields.hpp) is read by one generic reader driven by its field list,
// compiled once in json.cpp.
template <Record T>
Result<T> decode_record(const Json& json);

template <Record T>
struct Decoder<T> {
    static Result<T> decode(const Json& json) { return decode_record<T>(json); }
};

template <WireEnum E>
struct Decoder<E> {
    static Result<E> decode(const Json& json) {
        if (!json.is_string()) {
            return make_error("expected a " + std::string(EnumTraits<E>::type_name) + " string");
        }
        return parse_wire<E>(json.get_ref<const std::string&>());
    }
};

template <class T>
struct Decoder<std::vector<T>> {
    static Result<std::vector<T>> decode(const Json& json) {
        if (!json.is_array()) return make_error("expected an array");
        std::vector<T> out;
        out.reserve(json.size());
        for (std::size_t i = 0; i < json.size(); ++i) {
            Result<T> item = Decoder<T>::decode(json[i]);
            if (!item) return with_context(std::move(item.error()), "item " + std::to_string(i));
            out.push_back(std::move(*item));
        }
        return out;
    }
};

// JSON null is none; anything else must decode as T.
template <class T>
struct Decoder<std::optional<T>> {
    static Result<std::optional<T>> decode(const Json& json) {
        if (json.is_null()) return std::optional<T>{};
        Result<T> value = Decoder<T>::decode(json);
        if (!value) return value.error();
        return std::optional<T>{std::move(*value)};
    }
};

template <class Map>
Result<Map> decode_string_map(const Json& json) {
    if (!json.is_object()) return make_error("expected an object");
    Map out;
    for (const auto& [key, item] : json.items()) {
        auto value = Decoder<typename Map::mapped_type>::decode(item);
        if (!value) return with_context(std::move(value.error()), "entry \"" + key + "\"");
        out.insert_or_assign(key, std::move(*value));
    }
    return out;
}

template <class T>
struct Decoder<std::map<std::string, T>> {
    static Result<std::map<std::string, T>> decode(const Json& json) {
        return decode_string_map<std::map<std::string, T>>(json);
    }
};

template <class T>
struct Decoder<std::unordered_map<std::string, T>> {
    static Result<std::unordered_map<std::string, T>> decode(const Json& json) {
        return decode_string_map<std::unordered_map<std::string, T>>(json);
    }
};

// ---- Encoders ----

Json encode(const std::string& value);
Json encode(const AnnouncePair& pair);
Json encode(const SourceConfig& source);
Json encode(const ServerEvent& event);
// Every record, written by one generic writer driven by its field list: its fields in list
// order, every one present, after the "type" tag when the record has one.
template <Record T>
Json encode(const T& value);

template <WireEnum E>
Json encode(E value) {
    return Json(std::string(wire_name(value)));
}

template <class T>
Json encode(const std::vector<T>& items);
template <class T>
Json encode(const std::optional<T>& value);
template <class T>
Json encode(const std::map<std::string, T>& map);
template <class T>
Json encode(const std::unordered_map<std::string, T>& map);

template <class T>
Json encode(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(encode(item));
    return out;
}

template <class T>
Json encode(const std::optional<T>& value) {
    if (!value) return Json(nullptr);
    return encode(*value);
}

// The keys of a map are distinct already, so members are appended without the ordered
// object's search of all earlier keys, which would make encoding quadratic.
template <class Map>
Json encode_string_map(const Map& map) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(map.size());
    for (const auto& [key, value] : map) members.emplace_back(key, encode(value));
    return out;
}

template <class T>
Json encode(const std::map<std::string, T>& map) {
    return encode_string_map(map);
}

template <class T>
Json encode(const std::unordered_map<std::string, T>& map) {
    return encode_string_map(map);
}

// Compact text without white space. Invalid UTF-8 inside strings is written as U+FFFD
// rather than failing.
std::string to_compact_text(const Json& json);

template <class T>
std::string encode_text(const T& value) {
    return to_compact_text(encode(value));
}

}  // namespace brenmoor
