// The playtest library: every installed playtest in a folder of its own, "{root}/{slug}", with
// its sync cache beside that folder ("{root}/{slug}.sync-cache.json"), and one record of which
// playtests are installed and where ("library.json" in the working directory). A playtest stays
// in the folder it was first synced into until it is moved, whatever the root is later set to.
//
//   auto installed = load_library(location.record_file());
//   auto paths = playtest_paths_for(installed, library_root(location, settings.playtest_folder), "alpha");
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "sync/playtest_dir.hpp"

namespace brenmoor {

// Where the library lives for one run of a front end.
struct LibraryLocation {
    std::filesystem::path working_dir;                   // holds the record (and an older single folder)
    std::optional<std::filesystem::path> root_override;  // brenmoor-cli --library: for this run only

    std::filesystem::path record_file() const { return working_dir / "library.json"; }
};

// The working directory's library; fails only when it cannot be read ("locating working
// directory: ...").
Result<LibraryLocation> locate_library();

// Where new playtests get their folders: the override, else the "Playtest folder" setting, else
// "playtests" in the working directory. A relative setting is taken from the working directory.
std::filesystem::path library_root(const LibraryLocation& location, std::string_view playtest_folder);

struct InstalledPlaytest {
    std::string slug;
    std::string name;             // the manifest's, raw
    std::uint64_t timestamp = 0;  // the build synced last
    std::filesystem::path folder;
    std::vector<std::string> preserve;  // the manifest's preserve patterns of that build
    bool saves_only = false;  // its files were removed, its saves kept in the folder
    bool operator==(const InstalledPlaytest&) const = default;
};

// One installed playtest as the front ends show it.
struct LibraryEntry {
    InstalledPlaytest playtest;
    std::uint64_t size = 0;  // on disk
    bool elsewhere = false;  // installed outside the folder new playtests go to
    bool operator==(const LibraryEntry&) const = default;
};

// A slug that is safe as a folder name on every platform: 1 to 100 of a–z, 0–9, "-" and "_".
bool is_library_slug(std::string_view slug);

// A playtest's folder and, beside it, its cache file.
PlaytestPaths playtest_paths_of(const std::filesystem::path& folder);

// The installed playtests as recorded; a missing or unreadable record, or one that does not
// decode, is an empty library (nothing on disk is touched because of it). Entries with an unsafe
// slug are left out.
std::vector<InstalledPlaytest> load_library(const std::filesystem::path& record_file);
// Rewrites the record (through a temporary file beside it).
Status save_library(const std::filesystem::path& record_file, const std::vector<InstalledPlaytest>& installed);

const InstalledPlaytest* find_installed(const std::vector<InstalledPlaytest>& installed, std::string_view slug);

// The recorded folder of an installed playtest, else "{root}/{slug}"; fails for a slug that is
// not a safe folder name ("the playtest {slug} has no safe folder name").
Result<PlaytestPaths> playtest_paths_for(const std::vector<InstalledPlaytest>& installed,
                                         const std::filesystem::path& root, const std::string& slug);

// Adds the playtest, or replaces the entry of its slug.
void record_installed(std::vector<InstalledPlaytest>& installed, InstalledPlaytest playtest);
void forget_installed(std::vector<InstalledPlaytest>& installed, std::string_view slug);

// The bytes free for this user on the volume holding `folder`; none when it cannot be read.
std::optional<std::uint64_t> free_space_at(const std::filesystem::path& folder);

// Whether new playtests can go to `root`: the free space there, or "The folder {root} does not
// exist" / "Cannot write to {root}: {reason}" (a file is created in it and removed again). The
// default root may not exist yet: then its parent is checked.
Result<std::uint64_t> check_library_root(const std::filesystem::path& root, bool is_default);

// The bytes of the regular files under `folder`, links never followed.
std::uint64_t size_on_disk(const std::filesystem::path& folder);

}  // namespace brenmoor
