// What the open source dialog of the playtest editor holds: the kind of source, the fields as
// typed, the release and asset chosen and the error of the last failed apply.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "lib/records.hpp"

namespace brenmoor {

enum class SourceKind { Local, GithubRelease };

struct SourceEditor {
    std::optional<std::size_t> editing;  // the source's position; none when adding
    SourceKind kind = SourceKind::Local;
    std::string path;
    std::string mount;
    std::string root;
    std::string filter;
    std::optional<ReleaseInfo> release;
    std::optional<AssetInfo> asset;
    bool developers_only = false;
    bool wait_for_open = false;
    bool extract = false;
    std::optional<std::string> error;  // the last failed apply
};

}  // namespace brenmoor
