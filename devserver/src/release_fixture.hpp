// A GitHub release served from a local fixture folder instead of GitHub: what the state file
// holds of it and what a build reads.
#pragma once

#include <filesystem>
#include <vector>

#include "lib/records.hpp"

namespace brenmoor::devserver {

struct AssetFixture {
    AssetInfo info;
    std::filesystem::path file;  // the asset's bytes on disk
};
struct ReleaseFixture {
    ReleaseInfo info;
    std::vector<AssetFixture> assets;
};

}  // namespace brenmoor::devserver
