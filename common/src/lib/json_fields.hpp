// The field lists of the records that both JSON readers read: the strict one (json.cpp) and
// the fast one for the large documents of a sync (json_fast.cpp). A field list is a function
// of a field visitor and a record that names each field once with its rule: `required` (a
// missing field is an error) or `defaulted` (a missing field leaves the record's default).
#pragma once

#include "lib/records.hpp"

namespace brenmoor::fields {

inline constexpr auto file_entry_fields = [](auto& f, auto& r) {
    f.required("path", r.path);
    f.required("blake3", r.blake3);
    f.required("size", r.size);
};

inline constexpr auto role_manifest_fields = [](auto& f, auto& r) {
    f.required("command_line", r.command_line);
    f.required("files", r.files);
    f.defaulted("preserve", r.preserve);
};

inline constexpr auto manifest_response_fields = [](auto& f, auto& r) {
    f.required("name", r.name);
    f.required("timestamp", r.timestamp);
    f.required("manifest", r.manifest);
};

inline constexpr auto cache_entry_fields = [](auto& f, auto& r) {
    f.required("size", r.size);
    f.required("mtime", r.mtime);
    f.required("blake3", r.blake3);
};

}  // namespace brenmoor::fields
