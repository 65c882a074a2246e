#include "lib/json_fast.hpp"

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "lib/json.hpp"
#include "lib/json_fields.hpp"

namespace brenmoor {

namespace {

namespace ondemand = simdjson::ondemand;

// simdjson's On-Demand reader: no tree of the document is built, the records are filled as the
// text goes by. It checks what it reads (UTF-8, strings, numbers, the structure around them) but
// not a value it skips, so nothing is skipped: a field the records do not know, like any other
// surprise, sends the text to the strict reader.

// Records nest four levels deep; a deeper text is left to the strict reader, which has its own
// limit and message.
constexpr std::size_t kFastMaxDepth = 16;

bool read_value(ondemand::value v, std::string& out) {
    std::string_view s;
    if (v.get_string().get(s) != simdjson::SUCCESS) return false;
    out.assign(s);
    return true;
}

// A negative or fractional number is refused, as the strict reader refuses it.
bool read_value(ondemand::value v, std::uint64_t& out) { return v.get_uint64().get(out) == simdjson::SUCCESS; }

template <class T>
bool read_value(ondemand::value v, std::vector<T>& out);
bool read_value(ondemand::value v, FileEntry& out);
bool read_value(ondemand::value v, RoleManifest& out);
bool read_value(ondemand::value v, CacheEntry& out);

// Goes through a record's field list for one member of its object: reads the member into the
// field of that name and notes which field it was (by its place in the list).
struct SimdMemberReader {
    std::string_view key;
    ondemand::value value;
    std::uint32_t place = 0;
    std::optional<std::uint32_t> matched;
    bool failed = false;

    template <class T>
    void required(const char* name, T& out) {
        field(name, out);
    }
    template <class T>
    void defaulted(const char* name, T& out) {
        field(name, out);
    }
    template <class T>
    void field(const char* name, T& out) {
        if (!matched && key == name) {
            matched = place;
            failed = !read_value(value, out);
        }
        ++place;
    }
};

// The places of the required fields in a field list, as bits.
struct RequiredFields {
    std::uint32_t place = 0;
    std::uint32_t bits = 0;

    template <class T>
    void required(const char*, T&) {
        bits |= 1u << place++;
    }
    template <class T>
    void defaulted(const char*, T&) {
        ++place;
    }
};

// Every member, in order: a repeated key is read again and its last value stays, as in the
// strict reader.
template <class T, class Fields>
bool read_object(ondemand::object object, T& out, Fields fields) {
    RequiredFields required;
    fields(required, out);
    std::uint32_t seen = 0;
    for (auto member : object) {
        ondemand::field field;
        std::string_view key;
        if (std::move(member).get(field) != simdjson::SUCCESS || field.unescaped_key().get(key) != simdjson::SUCCESS) {
            return false;
        }
        SimdMemberReader reader{key, field.value(), 0, std::nullopt, false};
        fields(reader, out);
        if (!reader.matched || reader.failed) return false;
        seen |= 1u << *reader.matched;
    }
    return (seen & required.bits) == required.bits;
}

template <class T, class Fields>
bool read_record(ondemand::value v, T& out, Fields fields) {
    ondemand::object object;
    if (v.get_object().get(object) != simdjson::SUCCESS) return false;
    return read_object(object, out, fields);
}

template <class T>
bool read_value(ondemand::value v, std::vector<T>& out) {
    ondemand::array array;
    if (v.get_array().get(array) != simdjson::SUCCESS) return false;
    out.clear();
    for (auto item : array) {
        ondemand::value value;
        if (std::move(item).get(value) != simdjson::SUCCESS || !read_value(value, out.emplace_back())) return false;
    }
    return true;
}

bool read_value(ondemand::value v, FileEntry& out) { return read_record(v, out, fields::file_entry_fields); }
bool read_value(ondemand::value v, RoleManifest& out) { return read_record(v, out, fields::role_manifest_fields); }
bool read_value(ondemand::value v, CacheEntry& out) { return read_record(v, out, fields::cache_entry_fields); }

// Reads the document's root object with `read_root`, which must take all of it; false for any
// text simdjson refuses, `read_root` does not take, or that goes on after the root object.
template <class ReadRoot>
bool read_document(const std::string& text, const ReadRoot& read_root) {
    ondemand::parser parser;
    if (parser.allocate(text.size(), kFastMaxDepth) != simdjson::SUCCESS) return false;
    // The text is read in place when it has room for the padding the parser reads past its end.
    std::optional<simdjson::padded_string> copy;
    simdjson::padded_string_view view(text);
    if (view.padding() < simdjson::SIMDJSON_PADDING) view = copy.emplace(text);
    ondemand::document document;
    if (parser.iterate(view).get(document) != simdjson::SUCCESS) return false;
    ondemand::object root;
    if (document.get_object().get(root) != simdjson::SUCCESS || !read_root(root)) return false;
    // Past the end of the text, with nothing after the root object.
    return document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

std::optional<ManifestResponse> fast_manifest_response(const std::string& text) {
    ManifestResponse out;
    const bool read = read_document(text, [&](ondemand::object root) {
        return read_object(root, out, fields::manifest_response_fields);
    });
    if (!read) return std::nullopt;
    return out;
}

std::optional<CacheEntries> fast_cache_entries(const std::string& text) {
    CacheEntries out;
    // An entry takes about 150 bytes of text: room for all of them, without rehashing on the way.
    out.reserve(text.size() / 128);
    const bool read = read_document(text, [&](ondemand::object root) {
        for (auto member : root) {
            ondemand::field field;
            std::string_view key;
            if (std::move(member).get(field) != simdjson::SUCCESS || field.unescaped_key().get(key) != simdjson::SUCCESS) {
            return false;
        }
            CacheEntry entry;
            if (!read_value(field.value(), entry)) return false;
            out.insert_or_assign(std::string(key), std::move(entry));
        }
        return true;
    });
    if (!read) return std::nullopt;
    return out;
}

}  // namespace

Result<ManifestResponse> decode_manifest_response_text(const std::string& text) {
    if (std::optional<ManifestResponse> fast = fast_manifest_response(text)) return std::move(*fast);
    return decode_text<ManifestResponse>(text);
}

Result<CacheEntries> decode_cache_entries_text(const std::string& text) {
    if (std::optional<CacheEntries> fast = fast_cache_entries(text)) return std::move(*fast);
    return decode_map_text<CacheEntries>(text);
}

}  // namespace brenmoor
