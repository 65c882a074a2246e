// Builds a playtest's files from its sources: what each role receives, and where each served
// file lives on disk.
#pragma once

#include <filesystem>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive_extract.hpp"
#include "release_fixture.hpp"
#include "lib/error.hpp"
#include "lib/records.hpp"

namespace brenmoor::devserver {

struct BuildInputs {
    PlaytestSettings settings;
    PlaytestState state = PlaytestState::Closed;
    std::filesystem::path data_dir;  // "local" source paths are relative to it
    std::filesystem::path work_dir;  // private to this build: init.txt files, extracted assets
    std::vector<ReleaseFixture> releases;
    ExtractLimits extract_limits;  // for release assets that are unpacked
};

struct RoleBuild {
    RoleManifest manifest;  // command line chosen for the role, files, normalised preserve list
    std::string manifest_text;  // `manifest` encoded once: every manifest reply of the build uses it
    std::map<std::string, std::filesystem::path> files;  // manifest path -> file on disk
};

struct PlaytestBuild {
    std::map<std::string, RoleBuild> roles;  // "Guest", "Developer", "Administrator"
    std::vector<FileEntry> all_files;        // every file of any role, for the admin file list
    // The encoded chunk index of every file of 1 MiB or more, by the file's digest.
    std::map<std::string, std::string> chunk_indexes;
    // A zstd copy of every file that it shrinks by 5 % or more, in the build's own folder: by the
    // file served (RoleBuild::files' values).
    std::map<std::filesystem::path, std::filesystem::path> compressed;
};

// A file's digest and, when it is large enough, its chunk index, from one read of the file.
struct HashedFile {
    std::uint64_t size = 0;
    std::string blake3;
    std::optional<std::string> chunk_index;  // encoded
};
Result<HashedFile> hash_and_chunk_file(const std::filesystem::path& file);

using ProgressSink = std::function<void(const PlaytestProgress&)>;

// Walks the sources in priority order (a later source wins a path), applies mounts, the
// exclude patterns and the role rules, writes each role's init.txt and hashes every file.
// Blocking; the server runs it on a background thread.
Result<PlaytestBuild> build_playtest(const BuildInputs& inputs, const ProgressSink& progress);

// The role whose manifest a user receives: the three known roles map to themselves, any other
// role string to "Guest".
std::string manifest_role(const std::string& role);

}  // namespace brenmoor::devserver
