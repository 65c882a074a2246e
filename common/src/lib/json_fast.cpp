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

using simdjson::dom::element;

// Records nest four levels deep; a deeper text is left to the strict reader, which has its own
// limit and message.
constexpr std::size_t kFastMaxDepth = 16;

bool read_value(element e, std::string& out) {
    std::string_view s;
    if (e.get_string().get(s) != simdjson::SUCCESS) return false;
    out.assign(s);
    return true;
}

// A negative or fractional number is refused (get_uint64 takes a non-negative integer).
bool read_value(element e, std::uint64_t& out) {
    return e.get_uint64().get(out) == simdjson::SUCCESS;
}

template <class T>
bool read_value(element e, std::vector<T>& out);
bool read_value(element e, FileEntry& out);
bool read_value(element e, RoleManifest& out);
bool read_value(element e, ManifestResponse& out);
bool read_value(element e, CacheEntry& out);

// Reads a record's fields through its field list, as the strict reader's FieldReader does; a
// failure only marks the read failed, since the strict reader gives the message.
struct FastFieldReader {
    simdjson::dom::object object;
    bool failed = false;

    template <class T>
    void required(const char* name, T& out) {
        if (failed) return;
        const std::optional<element> value = last_member(name);
        failed = !value || !read_value(*value, out);
    }

    template <class T>
    void defaulted(const char* name, T& out) {
        if (failed) return;
        const std::optional<element> value = last_member(name);
        failed = value && !read_value(*value, out);
    }

    // A repeated key counts with its last value, as in the strict reader.
    std::optional<element> last_member(std::string_view name) const {
        std::optional<element> found;
        for (const simdjson::dom::key_value_pair field : object) {
            if (field.key == name) found = field.value;
        }
        return found;
    }
};

template <class T, class Fields>
bool read_record(element e, T& out, Fields fields) {
    simdjson::dom::object object;
    if (e.get_object().get(object) != simdjson::SUCCESS) return false;
    FastFieldReader reader{object};
    fields(reader, out);
    return !reader.failed;
}

template <class T>
bool read_value(element e, std::vector<T>& out) {
    simdjson::dom::array array;
    if (e.get_array().get(array) != simdjson::SUCCESS) return false;
    out.clear();
    out.reserve(array.size());
    for (const element item : array) {
        if (!read_value(item, out.emplace_back())) return false;
    }
    return true;
}

bool read_value(element e, FileEntry& out) { return read_record(e, out, fields::file_entry_fields); }
bool read_value(element e, RoleManifest& out) { return read_record(e, out, fields::role_manifest_fields); }
bool read_value(element e, ManifestResponse& out) {
    return read_record(e, out, fields::manifest_response_fields);
}
bool read_value(element e, CacheEntry& out) { return read_record(e, out, fields::cache_entry_fields); }

// The document's root, or nothing when simdjson refuses the text (syntax, encoding, depth,
// an integer beyond 64 bits, no memory).
std::optional<element> parse(simdjson::dom::parser& parser, const std::string& text) {
    if (parser.allocate(text.size(), kFastMaxDepth) != simdjson::SUCCESS) return std::nullopt;
    element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) return std::nullopt;
    return root;
}

std::optional<ManifestResponse> fast_manifest_response(const std::string& text) {
    simdjson::dom::parser parser;
    const std::optional<element> root = parse(parser, text);
    ManifestResponse out;
    if (!root || !read_value(*root, out)) return std::nullopt;
    return out;
}

std::optional<CacheEntries> fast_cache_entries(const std::string& text) {
    simdjson::dom::parser parser;
    const std::optional<element> root = parse(parser, text);
    simdjson::dom::object object;
    if (!root || root->get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    CacheEntries out;
    out.reserve(object.size());
    for (const simdjson::dom::key_value_pair field : object) {
        CacheEntry entry;
        if (!read_value(field.value, entry)) return std::nullopt;
        out.insert_or_assign(std::string(field.key), std::move(entry));
    }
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
