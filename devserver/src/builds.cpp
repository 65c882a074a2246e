// Playtest builds on background threads, one at a time per playtest. The server owns the
// threads: finished ones are joined when the next build starts, the rest when it stops.
#include <algorithm>
#include <system_error>
#include <thread>

#include "content_store.hpp"
#include "precompress.hpp"
#include "lib/blake3_hash.hpp"
#include "lib/json.hpp"
#include "server.hpp"

namespace brenmoor::devserver {

namespace fs = std::filesystem;

namespace {

void remove_folder(const fs::path& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) log_line("removing " + dir.string() + " failed: " + ec.message());
}

void finish_build(Server& server, const std::string& slug, const fs::path& dir,
                  Result<PlaytestBuild> result);

// What a client can tell apart: every role's manifest (files with their hashes, command line,
// preserve list).
std::string build_fingerprint(const PlaytestBuild& build) {
    Blake3Hasher hasher;
    for (const auto& [role, role_build] : build.roles) {
        hasher.update(role + "\n" + encode_text(role_build.manifest) + "\n");
    }
    return hasher.finish();
}

void run_build(Server& server, std::uint64_t thread_id, std::string slug, BuildInputs inputs) {
    block_stop_signals();
    std::error_code ec;
    fs::create_directories(inputs.work_dir, ec);
    Result<PlaytestBuild> result = make_error("creating " + inputs.work_dir.string() + ": " + ec.message());
    if (!ec) {
        auto sink = [&server, &slug](const PlaytestProgress& progress) {
            std::lock_guard lock(server.mutex);
            auto& slot = server.builds[slug];
            slot.progress = progress;
            slot.progress->slug = slug;
            push_progress(server);
        };
        result = build_playtest(inputs, sink);
    }
    if (result) {
        if (Status compressed = precompress_build(*result, inputs.work_dir); !compressed) result = compressed.error();
    }
    if (result && !server.options.content_store.empty()) {
        Result<std::size_t> published = publish_build(server.options.content_store, *result);
        // The build still serves: a client that misses an object takes it from the server.
        log_line(published ? "published " + std::to_string(*published) + " objects of " + slug + " to the content store"
                           : "publishing " + slug + " to the content store failed: " + published.error().text());
    }
    finish_build(server, slug, inputs.work_dir, std::move(result));
    std::lock_guard lock(server.mutex);
    server.finished_builds.push_back(thread_id);
}

// Joins the build threads that have returned. Caller holds the mutex: a finished thread's last
// step was to release it, so each join only waits for the thread's exit.
void join_finished_builds(Server& server) {
    for (const std::uint64_t id : server.finished_builds) {
        const auto it = server.build_threads.find(id);
        if (it == server.build_threads.end()) continue;
        it->second.join();
        server.build_threads.erase(it);
    }
    server.finished_builds.clear();
}

// Caller holds the mutex; the slot is not running.
void start_build_thread(Server& server, const StoredPlaytest& playtest) {
    BuildSlot& slot = server.builds[playtest.slug];
    slot.running = true;
    slot.again = false;
    ++slot.generation;
    BuildInputs inputs;
    inputs.settings = playtest.settings;
    inputs.state = playtest.state;
    inputs.data_dir = server.options.data_dir;
    inputs.work_dir = server.work_dir / playtest.slug / std::to_string(slot.generation);
    inputs.releases = server.state.releases;
    slot.progress = PlaytestProgress{playtest.slug, BuildStatus::Building, "starting the build",
                                     std::nullopt, {}};
    ++server.active_builds;
    log_line("building " + playtest.slug);
    join_finished_builds(server);
    const std::uint64_t thread_id = server.next_build_thread++;
    server.build_threads.emplace(
        thread_id, std::thread(run_build, std::ref(server), thread_id, playtest.slug, std::move(inputs)));
    push_progress(server);
}

void finish_build(Server& server, const std::string& slug, const fs::path& dir,
                  Result<PlaytestBuild> result) {
    fs::path stale;
    const std::string fingerprint = result ? build_fingerprint(*result) : std::string();
    {
        std::lock_guard lock(server.mutex);
        --server.active_builds;
        BuildSlot& slot = server.builds[slug];
        slot.running = false;
        slot.progress.reset();
        StoredPlaytest* playtest = find_playtest(server.state, slug);
        if (!playtest) {
            stale = dir;
        } else {
            if (result) {
                stale = slot.current_dir;
                slot.current = std::move(*result);
                slot.current_dir = dir;
                playtest->build = BuildStatus::Ready;
                playtest->error.reset();
                log_line("build of " + slug + " finished");
            } else {
                // A failed build serves nothing: the old files may no longer be what the
                // settings or state ask for.
                stale = slot.current_dir;
                slot.current.reset();
                slot.current_dir.clear();
                remove_folder(dir);
                playtest->build = BuildStatus::Failed;
                playtest->error = result.error().text();
                log_line("build of " + slug + " failed: " + result.error().text());
            }
            // Clients tell builds apart by the time stamp, so it must change even within one
            // second; a build whose manifests are the ones before (a restart, a rebuild that found
            // the same files) keeps it, or every tester's game would be stopped for nothing.
            const bool unchanged =
                !fingerprint.empty() && fingerprint == playtest->fingerprint && playtest->timestamp > 0;
            // A failed build serves nothing, so whatever a restart builds next is a change.
            playtest->fingerprint = fingerprint;
            if (!unchanged) playtest->timestamp = std::max(unix_now(), playtest->timestamp + 1);
            if (slot.again && !server.stopping) {
                start_build_thread(server, *playtest);
                playtest->build = BuildStatus::Building;
            }
            persist(server);
        }
        push_progress(server);
        push_playtests(server);
        server.builds_idle.notify_all();
    }
    // Files being streamed from the old folder stay readable: open files outlive their names.
    if (stale != dir) remove_folder(stale);
}

}  // namespace

void request_build(Server& server, const std::string& slug) {
    StoredPlaytest* playtest = find_playtest(server.state, slug);
    if (!playtest || server.stopping) return;
    playtest->build = BuildStatus::Building;
    playtest->error.reset();
    BuildSlot& slot = server.builds[slug];
    if (slot.running) {
        slot.again = true;
        return;
    }
    start_build_thread(server, *playtest);
}

void build_all(Server& server) {
    std::lock_guard lock(server.mutex);
    for (const auto& p : server.state.playtests) request_build(server, p.slug);
    push_playtests(server);
}

void stop_builds(Server& server) {
    std::map<std::uint64_t, std::thread> running;
    {
        std::lock_guard lock(server.mutex);
        server.stopping = true;
        running.swap(server.build_threads);
        server.finished_builds.clear();
    }
    for (auto& [id, thread] : running) thread.join();
}

}  // namespace brenmoor::devserver
