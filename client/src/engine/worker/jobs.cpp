/*
 * Runs a sync or a whole start as one call that returns the error of the first step that fails. A
 * start goes through the same sync-and-remember step as a plain sync, then launches with the
 * manifest and options that step brought back. What it returns holds the running process, which
 * the last conversion moves into the record used to watch the game.
 */
#include "worker/jobs.hpp"

#include <utility>

#include "lib/strings.hpp"
#include "net/api_paths.hpp"
#include "settings/user_name.hpp"
#include "sync/sync_job.hpp"
#include "sync/sync_stop.hpp"

namespace brenmoor {

LaunchOptions launch_options(const ClientSettings& settings) {
    return {username_or_default(settings.username), settings.width, settings.height, settings.borderless,
            settings.maximize};
}

Result<SyncedPlaytest> sync_and_remember(const JobContext& context, const std::string& slug,
                                         const SyncReport& report, SyncMode mode) {
    auto files = run_sync_job(SyncJob{slug, context.paths, context.http, report, context.stop, mode == SyncMode::Verify});
    // After a failed or stopped sync the settings keep the playtest remembered before.
    if (!files) return files.error();
    SyncedPlaytest synced{std::move(files->manifest), {}, files->fetched};
    (void)change_settings(context.http.settings, [&](ClientSettings& settings) {
        settings.synced_playtest = synced.manifest.name;
        settings.synced_slug = slug;
        settings.synced_timestamp = synced.manifest.timestamp;
        // Taken from the settings being changed here, so the launch needs no second read.
        synced.options = launch_options(settings);
        return true;
    });
    return synced;
}

Result<StartedPlaytest> sync_and_start(const JobContext& context, const std::string& slug,
                                       const SyncReport& report, ConsoleSink console) {
    // The mode stays at its default, so a start trusts the hash cache instead of hashing every
    // file.
    auto synced = sync_and_remember(context, slug, report);
    if (!synced) return synced.error();
    // A stop that came as the sync ended still means: launch nothing.
    if (context.stop.stop_requested()) return make_error(std::string(kSyncStoppedText));
    // Refers into `synced`, so it must not be used after the move in the return below.
    const ManifestResponse& manifest = synced->manifest;
    console("==== Starting " + safe_text(manifest.name) + " ====\n");
    auto started = launch_game(manifest.manifest.command_line, context.paths.playtest_dir, synced->options,
                               std::move(console));
    if (!started) return started.error();
    // "reporting the launch failed: ..." would be shown nowhere.
    (void)send_and_read(context.http, build_request(context.http, HttpMethod::Post, api::started(slug)));
    return StartedPlaytest{std::move(synced->manifest), std::move(*started)};
}

// Takes the playtest by value because the process and the texts are moved out of it.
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

}  // namespace brenmoor
