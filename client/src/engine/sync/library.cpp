/*
 * Keeps the list of installed playtests as a JSON record and works out which folder each one uses.
 * A front end locates the library, loads the record into a vector, changes that vector in memory
 * and saves it whole; nothing here is kept between calls. Folders are written relative to the
 * record's own folder where possible and resolved against it on loading, so both directions must
 * use the same base. The remaining functions examine a folder on disk: its free space, whether it
 * can be written to and how much it holds.
 */
#include "sync/library.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include "lib/files.hpp"
#include "lib/json.hpp"
#include "sync/folder_walk.hpp"
#include "sync/local_files.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxSlugLength = 100;

// A folder inside the working directory is recorded relative to it, so that a client folder
// copied or moved elsewhere still finds its playtests; any other folder as it is.
std::string recorded_folder(const fs::path& folder, const fs::path& base) {
    // Compares the paths as text, without touching the disk. With base "D:\client",
    // "D:\client\playtests\alpha" gives "playtests/alpha" and is recorded so; "D:\games\alpha"
    // gives "..\games\alpha" and is recorded in full. A folder on another drive gives an empty
    // path, which must be tested before begin() is dereferenced.
    const fs::path relative = folder.lexically_normal().lexically_relative(base.lexically_normal());
    const bool inside = !relative.empty() && *relative.begin() != ".." && relative.is_relative();
    return inside ? relative.generic_string() : path_text(folder);
}

// The keys and types here must match what decode_installed reads: an entry whose slug, name,
// folder or timestamp it does not recognise is dropped at the next load.
Json encode_installed(const InstalledPlaytest& p, const fs::path& base) {
    Json preserve = Json::array();
    for (const std::string& pattern : p.preserve) preserve.push_back(pattern);
    return Json{{"slug", p.slug},
                {"name", p.name},
                {"timestamp", p.timestamp},
                {"folder", recorded_folder(p.folder, base)},
                {"preserve", std::move(preserve)},
                {"saves_only", p.saves_only}};
}

// None for an entry that lacks a field or whose slug is not a safe folder name.
std::optional<InstalledPlaytest> decode_installed(const Json& item, const fs::path& base) {
    if (!item.is_object()) return std::nullopt;
    // A missing key and a value of another type both give none, so the caller has one case to
    // refuse.
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = item.find(key);
        if (it == item.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    InstalledPlaytest p;
    const auto slug = text("slug");
    const auto name = text("name");
    const auto folder = text("folder");
    const auto timestamp = item.find("timestamp");
    // An empty folder is refused because joined to `base` it would name the record's own folder as
    // the playtest's.
    if (!slug || !name || !folder || folder->empty() || !is_library_slug(*slug)) return std::nullopt;
    // A negative or fractional number is refused here, before get() would convert it to an
    // unsigned value.
    if (timestamp == item.end() || !timestamp->is_number_unsigned()) return std::nullopt;
    p.slug = *slug;
    p.name = *name;
    p.folder = (base / path_from_utf8(*folder)).lexically_normal();  // an absolute folder stays as it is
    p.timestamp = timestamp->get<std::uint64_t>();
    // The last two fields are optional: when absent or of the wrong type they keep their defaults
    // and the entry still counts.
    if (const auto saves = item.find("saves_only"); saves != item.end() && saves->is_boolean()) p.saves_only = saves->get<bool>();
    if (const auto preserve = item.find("preserve"); preserve != item.end() && preserve->is_array()) {
        for (const Json& pattern : *preserve) {
            if (pattern.is_string()) p.preserve.push_back(pattern.get<std::string>());
        }
    }
    return p;
}

}  // namespace

Result<LibraryLocation> locate_library() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return with_context(make_error(ec.message()), "locating working directory");
    return LibraryLocation{std::move(cwd), std::nullopt};
}

namespace {

// "D:\Games\" and "D:\Games" name one folder: its playtests' parent is written the one way.
fs::path without_trailing_separator(fs::path path) {
    path = path.lexically_normal();
    // After normalising, "D:\Games\" has an empty file name and its parent path is "D:\Games". A
    // bare root such as "D:\" has no relative part and stays as it is.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

}  // namespace

fs::path library_root(const LibraryLocation& location, std::string_view playtest_folder) {
    // Joining with an absolute path yields that path alone, so the working directory matters only
    // for a relative override or setting.
    if (location.root_override) return without_trailing_separator(location.working_dir / *location.root_override);
    if (playtest_folder.empty()) return location.working_dir / "playtests";
    return without_trailing_separator(location.working_dir / path_from_utf8(playtest_folder));
}

bool is_library_slug(std::string_view slug) {
    if (slug.empty() || slug.size() > kMaxSlugLength) return false;
    return std::all_of(slug.begin(), slug.end(), [](char c) {
        // With no dot or separator allowed, a slug is one path component and cannot be "..".
        // Capitals are refused too, so two different slugs cannot meet in one folder where the
        // file system ignores case.
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

PlaytestPaths playtest_paths_of(const fs::path& folder) {
    fs::path cache = folder;
    // += appends to the last component: "playtests/alpha" gives "playtests/alpha.sync-cache.json".
    // `folder` must not end in a separator, or the cache would land inside the playtest.
    cache += ".sync-cache.json";
    return {folder, std::move(cache)};
}

std::vector<InstalledPlaytest> load_library(const fs::path& record_file) {
    try {
        const Result<std::string> text = read_whole_file(record_file);
        if (!text) return {};
        const Result<Json> json = parse_json(*text);
        if (!json || !json->is_object()) return {};
        const auto list = json->find("playtests");
        if (list == json->end() || !list->is_array()) return {};
        std::vector<InstalledPlaytest> installed;
        for (const Json& item : *list) {
            auto playtest = decode_installed(item, record_file.parent_path());
            // The first entry of a slug wins and later ones are dropped. This keeps slugs unique,
            // as find_installed and record_installed stop at the first match.
            if (playtest && !find_installed(installed, playtest->slug)) installed.push_back(std::move(*playtest));
        }
        return installed;
    } catch (const std::exception&) {  // out of memory
        return {};
    }
}

Status save_library(const fs::path& record_file, const std::vector<InstalledPlaytest>& installed) {
    Json list = Json::array();
    for (const InstalledPlaytest& p : installed) list.push_back(encode_installed(p, record_file.parent_path()));
    const Json record{{"playtests", std::move(list)}};
    return write_file_atomically(record_file, record.dump());
}

// The pointer refers into `installed` and is valid only until that vector changes.
const InstalledPlaytest* find_installed(const std::vector<InstalledPlaytest>& installed, std::string_view slug) {
    const auto it = std::find_if(installed.begin(), installed.end(), [&](const auto& p) { return p.slug == slug; });
    return it == installed.end() ? nullptr : &*it;
}

Result<PlaytestPaths> playtest_paths_for(const std::vector<InstalledPlaytest>& installed, const fs::path& root,
                                         const std::string& slug) {
    // The slug is checked before the lookup, so an unsafe one fails even if the list holds it.
    if (!is_library_slug(slug)) return make_error("the playtest " + slug + " has no safe folder name");
    if (const InstalledPlaytest* known = find_installed(installed, slug)) return playtest_paths_of(known->folder);
    return playtest_paths_of(root / slug);
}

void record_installed(std::vector<InstalledPlaytest>& installed, InstalledPlaytest playtest) {
    for (InstalledPlaytest& p : installed) {
        if (p.slug == playtest.slug) {
            p = std::move(playtest);
            return;
        }
    }
    installed.push_back(std::move(playtest));
}

void forget_installed(std::vector<InstalledPlaytest>& installed, std::string_view slug) {
    std::erase_if(installed, [&](const InstalledPlaytest& p) { return p.slug == slug; });
}

std::optional<std::uint64_t> free_space_at(const fs::path& folder) {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    if (ec) return std::nullopt;
    return space.available;
}

Result<std::uint64_t> check_library_root(const fs::path& root, bool is_default) {
    std::error_code ec;
    // The missing default root is not created by this check.
    const fs::path folder = is_default && !fs::exists(root, ec) ? root.parent_path() : root;
    if (!fs::is_directory(folder, ec)) return make_error("The folder " + path_text(folder) + " does not exist");
    const auto opened = open_folder(folder);
    if (!opened) return make_error("Cannot write to " + path_text(folder) + ": " + opened.error().text());
    const fs::path probe = ".brenmoor-write-check";
    auto created = create_new_file(*opened, probe);
    if (!created) return make_error("Cannot write to " + path_text(folder) + ": " + created.error().text());
    // Closed before the removal, since Windows can refuse to delete a file that is still open.
    created->native.close();
    (void)remove_in(*opened, probe);
    // A writable folder whose free space cannot be read passes with 0, so 0 does not prove that
    // the volume is full.
    return free_space_at(folder).value_or(0);
}

std::uint64_t size_on_disk(const fs::path& folder) {
    std::uint64_t total = 0;
    const auto root = open_folder(folder);
    if (!root) return 0;
    // Sizes are looked up through the opened root, one scanned file at a time. A folder that
    // cannot be opened counts as 0 bytes.
    for (const LocalFile& file : scan_folder(folder).files) total += look_inside(*root, file.relative).size;
    return total;
}

}  // namespace brenmoor
