/*
 * Carries out the work on installed playtests: syncing and launching one, listing, removing and
 * moving them, choosing the folder they live in, and taking over a folder with the old layout. The
 * library's record file and the client settings are the shared state; jobs read them afresh, so a
 * change made by one job is seen by the next. Work on the files comes first and the record is
 * written after it, so a step that fails returns before the record is touched. sync_and_start
 * builds on sync_and_remember, and adopt_old_folder either finishes through adopt_old_folder_as or
 * asks for the list of playtests first.
 */
#include "worker/jobs.hpp"

#include <utility>

#include "lib/files.hpp"
#include "lib/manifest_paths.hpp"
#include "lib/strings.hpp"
#include "net/api_paths.hpp"
#include "settings/user_name.hpp"
#include "sync/library_files.hpp"
#include "sync/local_files.hpp"
#include "sync/sync_cache.hpp"
#include "sync/sync_job.hpp"
#include "sync/sync_stop.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

// The other installed playtests whose files a sync may copy: those whose folder is there.
std::vector<PlaytestPaths> neighbours_of(const std::vector<InstalledPlaytest>& installed, const std::string& slug) {
    std::vector<PlaytestPaths> neighbours;
    for (const InstalledPlaytest& p : installed) {
        // With an error code is_directory does not throw; a folder that cannot be examined counts
        // as absent.
        std::error_code ec;
        if (p.slug != slug && fs::is_directory(p.folder, ec)) neighbours.push_back(playtest_paths_of(p.folder));
    }
    return neighbours;
}

// Loads the record again instead of taking the list read before the sync: a sync can run long, and
// saving the older list would undo what was recorded meanwhile. The manifest's preserve list is
// stored because remove_playtest needs it later, when it has no manifest. A failed save does not
// fail the sync.
void record_synced(const JobContext& context, const std::string& slug, const PlaytestPaths& paths,
                   const ManifestResponse& manifest) {
    std::vector<InstalledPlaytest> installed = load_library(context.library.record_file());
    record_installed(installed, {slug, manifest.name, manifest.timestamp, paths.playtest_dir, manifest.manifest.preserve});
    (void)save_library(context.library.record_file(), installed);
}

}  // namespace

LaunchOptions launch_options(const ClientSettings& settings) {
    return {username_or_default(settings.username), settings.width, settings.height, settings.borderless,
            settings.maximize};
}

// Reads the settings on each call, so a changed playtest folder counts from the next job on.
fs::path current_library_root(const JobContext& context) {
    return library_root(context.library, read_settings(context.http.settings).playtest_folder);
}

Result<PlaytestPaths> playtest_paths(const JobContext& context, const std::string& slug) {
    return playtest_paths_for(load_library(context.library.record_file()), current_library_root(context), slug);
}

// Nothing is recorded unless the sync job succeeds: both earlier failures return before the record
// and the settings are changed.
Result<SyncedPlaytest> sync_and_remember(const JobContext& context, const std::string& slug,
                                         const SyncReport& report, SyncMode mode) {
    const std::vector<InstalledPlaytest> installed = load_library(context.library.record_file());
    auto paths = playtest_paths_for(installed, current_library_root(context), slug);
    if (!paths) return paths.error();
    // The last value is true only for SyncMode::Verify.
    SyncJob job{slug, *paths, context.http, report, context.stop, mode == SyncMode::Verify};
    job.neighbours = neighbours_of(installed, slug);
    auto files = run_sync_job(job);
    if (!files) return files.error();
    record_synced(context, slug, *paths, files->manifest);
    // Moves the manifest and the paths out, so record_synced, which reads both, has to come
    // before. The options stay empty until the settings are at hand below.
    SyncedPlaytest synced{std::move(files->manifest), {}, files->fetched, std::move(*paths)};
    (void)change_settings(context.http.settings, [&](ClientSettings& settings) {
        settings.synced_playtest = synced.manifest.name;
        settings.synced_slug = slug;
        settings.synced_timestamp = synced.manifest.timestamp;
        // Taken inside the change, so the launch options match the very settings this sync is
        // noted in.
        synced.options = launch_options(settings);
        return true;
    });
    return synced;
}

Result<StartedPlaytest> sync_and_start(const JobContext& context, const std::string& slug,
                                       const SyncReport& report, ConsoleSink console) {
    auto synced = sync_and_remember(context, slug, report);
    if (!synced) return synced.error();
    // A stop that came as the sync ended still means: launch nothing.
    if (context.stop.stop_requested()) return make_error(std::string(kSyncStoppedText));
    // Refers into `synced`, so it must not be used once the manifest is moved into the result at
    // the end.
    const ManifestResponse& manifest = synced->manifest;
    // The heading has to be written before the launch, which takes `console` over by move.
    console("==== Starting " + safe_text(manifest.name) + " ====\n");
    auto started = launch_game(manifest.manifest.command_line, synced->paths.playtest_dir, synced->options,
                               std::move(console));
    if (!started) return started.error();
    // "reporting the launch failed: ..." would be shown nowhere.
    (void)send_and_read(context.http, build_request(context.http, HttpMethod::Post, api::started(slug)));
    return StartedPlaytest{std::move(synced->manifest), std::move(*started)};
}

// Takes `started` by value so that the process and the texts can be moved out of it. The values
// follow the order of RunningGame's members.
RunningGame running_game(const std::string& slug, StartedPlaytest started) {
    return {slug,
            std::move(started.manifest.name),
            std::move(started.started.program),
            started.manifest.timestamp,
            std::move(started.started.process),
            std::move(started.started.words),
            started.started.started_at};
}

std::string playtest_started_text(const std::string& name) { return "Playtest started: " + name; }

// ---- The library ----

std::vector<LibraryEntry> installed_playtests(const JobContext& context) {
    std::vector<LibraryEntry> entries;
    // Both sides of the comparison below are normalised as text, so "/data/x/../playtests" and
    // "/data/playtests" count as the same folder.
    const fs::path root = current_library_root(context).lexically_normal();
    for (InstalledPlaytest& p : load_library(context.library.record_file())) {
        std::error_code ec;
        // An entry kept only for its saves is not listed as installed, nor is one whose folder is
        // gone.
        if (p.saves_only || !fs::is_directory(p.folder, ec)) continue;
        const std::uint64_t size = size_on_disk(p.folder);
        // Worked out before the entry is pushed, because that moves `p` and its folder away.
        const bool elsewhere = p.folder.parent_path().lexically_normal() != root;
        entries.push_back({std::move(p), size, elsewhere});
    }
    return entries;
}

// Ends in one of two record states for a known playtest: forgotten when its whole folder is gone,
// or marked as saves only when something stayed behind. A slug without an entry is handled as
// well, with the slug as its name and no preserve list.
Result<std::string> remove_playtest(const JobContext& context, const std::string& slug, bool with_saves) {
    std::vector<InstalledPlaytest> installed = load_library(context.library.record_file());
    auto paths = playtest_paths_for(installed, current_library_root(context), slug);
    if (!paths) return paths.error();
    const InstalledPlaytest* known = find_installed(installed, slug);
    // A copy, because `known` points into `installed`, which is changed before the name is used in
    // the closing text.
    const std::string name = known ? known->name : slug;
    const auto removed = remove_playtest_files(*paths, known ? known->preserve : std::vector<std::string>{}, with_saves);
    if (!removed) return removed.error();
    if (removed->folder_gone) {
        forget_installed(installed, slug);
    } else if (known) {
        // The entry stays so that the folder and the preserve list of the saves remain known,
        // while installed_playtests leaves it out.
        InstalledPlaytest saves = *known;
        saves.saves_only = true;
        record_installed(installed, std::move(saves));
    }
    // Unlike after a sync, a record that cannot be saved makes the job fail.
    if (Status saved = save_library(context.library.record_file(), installed); !saved) return saved.error();
    std::string text = "Removed the files of " + name;
    // With 3 files kept for a playtest named Harbor: "Removed the files of Harbor, kept 3 saved
    // file(s)".
    if (removed->kept > 0) text += ", kept " + std::to_string(removed->kept) + " saved file(s)";
    return text;
}

// Judges by the sync cache without hashing any file, which keeps it quick for large playtests.
// When the paths or the folder cannot be had, the answer is an empty list, not an error.
std::vector<FileEntry> present_files(const JobContext& context, const std::string& slug,
                                     const std::vector<FileEntry>& files) {
    std::vector<FileEntry> present;
    const auto paths = playtest_paths(context, slug);
    if (!paths) return present;
    const auto root = open_folder(paths->playtest_dir);
    if (!root) return present;
    const SyncCache cache = load_sync_cache(paths->cache_file);
    for (const FileEntry& file : files) {
        const auto cached = cache.find(file.path);
        // The order matters: the end check guards the use of `cached`, and an unsafe path is
        // dropped before it is looked up on disk.
        if (cached == cache.end() || cached->second.blake3 != file.blake3 || !is_safe_manifest_path(file.path)) continue;
        const LocalLook look = look_inside(*root, file.path);
        // Size and time must both equal what the cache noted. A file edited since to the same size
        // has a new time and is left out.
        if (look.regular && look.size == cached->second.size && look.mtime == cached->second.mtime) present.push_back(file);
    }
    return present;
}

Result<std::string> move_playtest(const JobContext& context, const std::string& slug,
                                  const std::function<void(std::string)>& progress, bool copy) {
    std::vector<InstalledPlaytest> installed = load_library(context.library.record_file());
    const InstalledPlaytest* known = find_installed(installed, slug);
    if (known == nullptr) return make_error(slug + " is not installed");
    const PlaytestPaths from = playtest_paths_of(known->folder);
    // The destination is named after the slug, whatever the present folder is called.
    const PlaytestPaths to = playtest_paths_of(current_library_root(context) / slug);
    std::error_code ec;
    // Compares the folders themselves, not their spelling, so a link to the same place is
    // recognised. A destination that does not exist yet gives false and the move goes on.
    if (fs::equivalent(from.playtest_dir, to.playtest_dir, ec)) return make_error(known->name + " is in the playtest folder already");
    const std::string name = known->name;
    const auto tell = [&](std::string text) {
        if (progress) progress("Moving " + name + ": " + text);
    };
    // The record still names the old folder during the move, so a move that fails leaves it
    // pointing there.
    const auto moved = move_playtest_folder(from, to, tell, context.stop, copy);
    if (!moved) return moved.error();
    // Changes a copy, since `known` points into the vector that record_installed updates.
    InstalledPlaytest there = *known;
    there.folder = to.playtest_dir;
    record_installed(installed, std::move(there));
    if (Status saved = save_library(context.library.record_file(), installed); !saved) return saved.error();
    return "Moved " + name + " to " + path_text(to.playtest_dir);
}

PlaytestFolderState playtest_folder_state(const JobContext& context) {
    const std::string setting = read_settings(context.http.settings).playtest_folder;
    fs::path root = library_root(context.library, setting);
    // The second argument is true only for the default location: no folder set by the user and no
    // override in force.
    auto free = check_library_root(root, setting.empty() && !context.library.root_override);
    return {setting, std::move(root), std::move(free)};
}

PlaytestFolderState set_playtest_folder(const JobContext& context, const std::string& setting) {
    // Built without the override, so the check is about the folder this setting leads to.
    const fs::path root = library_root(LibraryLocation{context.library.working_dir, {}}, setting);
    auto free = check_library_root(root, setting.empty());
    if (!free) {
        // A refused folder changes nothing: the answer describes the folder still in use, with the
        // reason for the refusal in `free`.
        PlaytestFolderState kept = playtest_folder_state(context);
        kept.free = free.error();
        return kept;
    }
    Status saved = change_settings(context.http.settings, [&](ClientSettings& s) {
        // Returns false to say that nothing changed when the same folder is chosen again.
        if (s.playtest_folder == setting) return false;
        s.playtest_folder = setting;
        return true;
    });
    if (!saved) return {setting, root, with_context(saved.error(), "Failed to save client.ini")};
    return {setting, root, std::move(free)};
}

// Prefers the slug from the settings, which names one playtest. With only a name it returns
// AdoptNeedsList, so that the caller can look the name up and call adopt_old_folder_as; with
// neither, the folder is left alone.
AdoptOutcome adopt_old_folder(const JobContext& context) {
    if (!has_old_layout(context.library)) return AdoptNothing{};
    const ClientSettings settings = read_settings(context.http.settings);
    if (!settings.synced_slug.empty()) return adopt_old_folder_as(context, settings.synced_slug);
    if (settings.synced_playtest.empty()) {
        return AdoptDone{left_alone_text("client.ini does not say which playtest it holds"), false};
    }
    return AdoptNeedsList{settings.synced_playtest};
}

AdoptDone adopt_old_folder_as(const JobContext& context, const std::optional<std::string>& slug) {
    // Checked again because the old folder may have gone while the list was being fetched.
    if (!has_old_layout(context.library)) return AdoptDone{};
    const ClientSettings settings = read_settings(context.http.settings);
    if (!slug) return {left_alone_text("no listed playtest is named " + settings.synced_playtest), false};
    auto adopted = adopt_old_layout(context.library, current_library_root(context), *slug);
    if (!adopted) return {left_alone_text(adopted.error().text()), false};
    std::vector<InstalledPlaytest> installed = load_library(context.library.record_file());
    // The stored timestamp belongs to the stored slug. If the settings hold "alpha" with 1700,
    // adopting "alpha" records 1700; a slug found by name, with none stored, records 0.
    const std::uint64_t timestamp = settings.synced_slug == *slug ? settings.synced_timestamp : 0;
    record_installed(installed, {*slug, settings.synced_playtest, timestamp, adopted->playtest_dir, {}});
    (void)save_library(context.library.record_file(), installed);
    return {adopted_text(adopted->playtest_dir), true};
}

// Gives a slug only when exactly one playtest has the name. With the names A, B, A, looking for B
// finds its slug, while A gives none, because choosing either could assign the old folder to the
// wrong playtest.
std::optional<std::string> slug_named(std::span<const PlaytestSummary> playtests, const std::string& name) {
    std::optional<std::string> found;
    for (const PlaytestSummary& p : playtests) {
        if (p.name != name) continue;
        if (found) return std::nullopt;
        found = p.slug;
    }
    return found;
}

}  // namespace brenmoor
