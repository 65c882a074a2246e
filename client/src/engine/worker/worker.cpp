#include "worker/worker.hpp"

#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/enums.hpp"
#include "lib/json.hpp"
#include "live/live_events.hpp"
#include "net/api_paths.hpp"
#include "process/running_game.hpp"
#include "worker/jobs.hpp"
#include "worker/self_update.hpp"

namespace brenmoor {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::vector<BackendEvent> events_of(BackendEvent first) {
    std::vector<BackendEvent> out;
    out.push_back(std::move(first));
    return out;
}

std::vector<BackendEvent> events_of(BackendEvent first, BackendEvent second) {
    std::vector<BackendEvent> out = events_of(std::move(first));
    out.push_back(std::move(second));
    return out;
}

void send_all(const WorkerContext& worker, std::vector<BackendEvent> events) {
    for (auto& e : events) send_event(worker.events, std::move(e));
}

CommandRequest get(std::string path) { return {HttpMethod::Get, std::move(path), std::nullopt}; }
CommandRequest post(std::string path) { return {HttpMethod::Post, std::move(path), std::nullopt}; }
template <class T>
CommandRequest post_json(std::string path, const T& record) {
    return {HttpMethod::Post, std::move(path), encode_text(record)};
}

// ---- Sync and Start ----

// The context of a sync or a start, with a fresh stop token of its own.
JobContext job_context(const WorkerContext& worker) {
    return {worker.http, worker.paths, worker.sync_stop ? worker.sync_stop->begin() : std::stop_token{}};
}

// A stopped sync says so in the status line; anything else that failed is reported as such.
void report_failure(const WorkerContext& worker, const JobContext& job, const BackendCommand& command,
                    const Error& error) {
    if (job.stop.stop_requested()) {
        send_event(worker.events, event::Status{std::string(kSyncStoppedText)});
    } else {
        send_all(worker, failure_events(command, error));
    }
}

void run_sync(const WorkerContext& worker, const std::string& slug) {
    send_event(worker.events, event::Busy{true, true});
    const JobContext job = job_context(worker);
    auto synced = sync_and_remember(job, slug, sync_report_to(worker.events, slug));
    if (synced) {
        send_event(worker.events, event::Files{slug, synced->manifest.manifest.files});
        send_event(worker.events, event::Synced{synced->manifest.name});
    } else {
        report_failure(worker, job, command::Sync{slug}, synced.error());
    }
    send_event(worker.events, event::Busy{false});
}

void run_start(const WorkerContext& worker, const std::string& slug) {
    send_event(worker.events, event::Busy{true, true});
    ConsoleSink console = [events = worker.events](std::string text) {
        send_event(events, event::ConsoleLine{std::move(text)});
    };
    const JobContext job = job_context(worker);
    auto started = sync_and_start(job, slug, sync_report_to(worker.events, slug), std::move(console));
    if (started) {
        const std::string name = started->manifest.name;
        send_event(worker.events, event::Synced{name});
        send_event(worker.events, event::Status{playtest_started_text(name)});
        send_event(worker.events, event::GameStarted{running_game(slug, std::move(*started))});
    } else {
        report_failure(worker, job, command::Start{slug}, started.error());
    }
    send_event(worker.events, event::Busy{false});
}

// A successful update ends the process inside run_self_update; only a failure comes back.
void run_update(const WorkerContext& worker) {
    send_event(worker.events, event::Busy{true});
    const Status updated = run_self_update(worker.http, status_report_to(worker.events));
    const Error failure = updated.ok() ? make_error("the update ended without restarting") : updated.error();
    send_all(worker, failure_events(command::SelfUpdate{}, failure));
    send_event(worker.events, event::Busy{false});
}

// ---- Administrative and list commands ----

void run_admin_command(const WorkerContext& worker, const BackendCommand& command, const CommandRequest& request) {
    HttpRequest http_request = build_request(worker.http, request.method, request.path);
    if (request.json_body) set_json_body(http_request, *request.json_body);
    auto reply = send_and_read(worker.http, http_request);
    auto events = reply ? success_events(command, *reply) : Result<std::vector<BackendEvent>>(reply.error());
    send_all(worker, events ? std::move(*events) : failure_events(command, events.error()));
}

}  // namespace

// ---- Decisions ----

std::function<void(std::string)> status_report_to(const EventSender& events) {
    return [events](std::string text) { send_event(events, event::Status{std::move(text)}); };
}

SyncReport sync_report_to(const EventSender& events, const std::string& slug) {
    return {
        status_report_to(events),
        [events, slug](const FileEntry& file, std::uint8_t state) {
            send_event(events, event::FileState{slug, file.path, file.size, state});
        },
        [events](std::string text) { send_event(events, event::Speed{std::move(text)}); },
    };
}

LiveReport live_report_to(const EventSender& events) {
    return {
        [events](std::string text) { send_event(events, event::Connection{std::move(text)}); },
        [events](ServerEvent server_event) { send_event(events, event::Server{std::move(server_event)}); },
        [events](std::string text) { send_event(events, event::LoggedOut{std::move(text)}); },
        [events](std::string version) { send_event(events, event::UpdateRequired{std::move(version)}); },
    };
}

std::optional<CommandRequest> command_request(const BackendCommand& command) {
    return std::visit(
        Overloaded{
            [](const command::Sync&) -> std::optional<CommandRequest> { return std::nullopt; },
            [](const command::Start&) -> std::optional<CommandRequest> { return std::nullopt; },
            [](const command::SelfUpdate&) -> std::optional<CommandRequest> { return std::nullopt; },
            [](const command::SavePlaytest& c) -> std::optional<CommandRequest> {
                return post_json(api::admin_playtests(), c.request);
            },
            [](const command::SetState& c) -> std::optional<CommandRequest> {
                return post_json(api::admin_playtest_state(c.slug), SetStateRequest{c.state});
            },
            [](const command::Rebuild& c) -> std::optional<CommandRequest> {
                return post(api::admin_playtest_rebuild(c.slug));
            },
            [](const command::FetchReleases&) -> std::optional<CommandRequest> { return get(api::admin_releases()); },
            [](const command::FetchAssets& c) -> std::optional<CommandRequest> {
                return get(api::admin_release_assets(c.release_id));
            },
            [](const command::FetchFiles& c) -> std::optional<CommandRequest> {
                return get(api::manifest(c.slug));
            },
            [](const command::SetBanned& c) -> std::optional<CommandRequest> {
                return post(api::admin_user_ban(c.user_id, c.banned));
            },
            [](const command::RevokeSession& c) -> std::optional<CommandRequest> {
                return post(api::admin_user_revoke(c.user_id));
            },
            [](const command::SaveDiscord& c) -> std::optional<CommandRequest> {
                return post_json(api::admin_discord(), c.settings);
            },
            [](const command::RefreshRoles&) -> std::optional<CommandRequest> {
                return post(api::admin_discord_refresh_roles());
            },
            [](const command::FetchRoles& c) -> std::optional<CommandRequest> {
                return get(api::admin_guild_roles(c.guild_id));
            },
            [](const command::FetchChannels& c) -> std::optional<CommandRequest> {
                return get(api::admin_guild_channels(c.guild_id));
            },
        },
        command);
}

Result<std::vector<BackendEvent>> success_events(const BackendCommand& command, const HttpText& reply) {
    using Events = Result<std::vector<BackendEvent>>;
    auto notice = [](std::string text) -> Events { return events_of(event::Notice{std::move(text)}); };
    return std::visit(
        Overloaded{
            [&](const command::SavePlaytest& c) -> Events {
                auto saved = decode_json<SavePlaytestResponse>(reply.url, reply.body);
                if (!saved) return saved.error();
                return events_of(event::Notice{"Saved playtest (" + saved->slug + "); rebuilding"},
                                 event::PlaytestSaved{saved->slug, c.editor_id});
            },
            [&](const command::SetState& c) -> Events {
                return notice(c.slug + " is now " + std::string(display_label(c.state)));
            },
            [&](const command::Rebuild& c) -> Events { return notice("Rebuilding " + c.slug); },
            [&](const command::FetchReleases&) -> Events {
                auto releases = decode_json<std::vector<ReleaseInfo>>(reply.url, reply.body);
                if (!releases) return releases.error();
                return events_of(event::Releases{std::move(*releases)});
            },
            [&](const command::FetchAssets& c) -> Events {
                auto assets = decode_json<std::vector<AssetInfo>>(reply.url, reply.body);
                if (!assets) return assets.error();
                return events_of(event::Assets{c.release_id, std::move(*assets)});
            },
            [&](const command::FetchFiles& c) -> Events {
                auto manifest = decode_json<ManifestResponse>(reply.url, reply.body);
                if (!manifest) return manifest.error();
                return events_of(event::Files{c.slug, std::move(manifest->manifest.files)});
            },
            [&](const command::SetBanned& c) -> Events {
                return notice((c.banned ? "Banned " : "Unbanned ") + std::to_string(c.user_id));
            },
            [&](const command::RevokeSession& c) -> Events {
                return notice("Revoked the session of " + std::to_string(c.user_id));
            },
            [&](const command::SaveDiscord&) -> Events { return notice("Discord settings saved"); },
            [&](const command::RefreshRoles&) -> Events {
                return notice("Checking every member's Played / Not Played role…");
            },
            [&](const command::FetchRoles& c) -> Events {
                auto roles = decode_json<std::vector<DiscordRef>>(reply.url, reply.body);
                if (!roles) return roles.error();
                return events_of(event::Roles{c.guild_id, std::move(*roles)});
            },
            [&](const command::FetchChannels& c) -> Events {
                auto channels = decode_json<std::vector<DiscordRef>>(reply.url, reply.body);
                if (!channels) return channels.error();
                return events_of(event::Channels{c.guild_id, std::move(*channels)});
            },
            // No request of their own: nothing to report here.
            [](const command::Sync&) -> Events { return std::vector<BackendEvent>{}; },
            [](const command::Start&) -> Events { return std::vector<BackendEvent>{}; },
            [](const command::SelfUpdate&) -> Events { return std::vector<BackendEvent>{}; },
        },
        command);
}

std::vector<BackendEvent> failure_events(const BackendCommand& command, const Error& error) {
    const std::string chain = error.text();
    auto failed = [&](const char* prefix) { return events_of(event::Error{prefix + chain}); };
    return std::visit(
        Overloaded{
            [&](const command::SavePlaytest&) { return failed("Save failed: "); },
            [&](const command::SetState&) { return failed("Changing state failed: "); },
            [&](const command::Rebuild&) { return failed("Rebuild failed: "); },
            [&](const command::FetchReleases&) { return failed("Fetching releases failed: "); },
            [&](const command::FetchAssets&) { return failed("Fetching assets failed: "); },
            [&](const command::FetchFiles& c) {
                return events_of(event::Files{c.slug, {}}, event::Status{"File list unavailable: " + chain});
            },
            [&](const command::SetBanned&) { return failed("Ban change failed: "); },
            [&](const command::RevokeSession&) { return failed("Revoke failed: "); },
            [&](const command::SaveDiscord&) { return failed("Saving the Discord settings failed: "); },
            [&](const command::RefreshRoles&) { return failed("Refresh failed: "); },
            [&](const command::FetchRoles& c) {
                return events_of(event::Roles{c.guild_id, {}}, event::Error{"Fetching the roles failed: " + chain});
            },
            [&](const command::FetchChannels& c) {
                return events_of(event::Channels{c.guild_id, {}},
                                 event::Error{"Fetching the channels failed: " + chain});
            },
            [&](const command::Sync&) {
                return events_of(event::Status{"Sync failed: " + chain}, event::Error{"Sync failed: " + chain});
            },
            [&](const command::Start&) {
                return events_of(event::Status{"Start failed: " + chain}, event::Error{"Start failed: " + chain});
            },
            [&](const command::SelfUpdate&) {
                return events_of(event::Status{"Update failed: " + chain}, event::UpdateFailed{chain});
            },
        },
        command);
}

// ---- The worker ----

void run_command(const WorkerContext& worker, const BackendCommand& command) {
    if (const auto* sync = std::get_if<command::Sync>(&command)) return run_sync(worker, sync->slug);
    if (const auto* start = std::get_if<command::Start>(&command)) return run_start(worker, start->slug);
    if (std::holds_alternative<command::SelfUpdate>(command)) return run_update(worker);
    if (const auto request = command_request(command)) run_admin_command(worker, command, *request);
}

void run_worker(CommandReceiver& commands, const WorkerContext& worker) {
    while (auto command = commands.recv()) run_command(worker, *command);
}

Result<Backend> start_backend(SettingsHandle settings, PlaytestPaths paths, const HttpOptions& options) {
    auto [command_sender, command_receiver] = make_channel<BackendCommand>();
    auto [event_sender, event_receiver] = make_channel<BackendEvent>();
    auto http = make_http_context(settings, options);
    if (!http) return with_context(http.error(), "building http client");
    SharedFlags flags;
    const SyncStopHandle sync_stop = std::make_shared<SyncStopper>();

    Backend backend;
    try {
        LiveContext live{live_report_to(event_sender), settings, flags.reconnect_now, flags.refresh_requested, {}};
        live.options.extra_ca_file = options.extra_ca_file;
        backend.threads.live =
            std::jthread([live = std::move(live)](std::stop_token stop) { run_live_events(live, stop); });
        backend.threads.worker =
            std::jthread([commands = std::move(command_receiver),
                          worker = WorkerContext{event_sender, *http, std::move(paths), sync_stop}]() mutable {
                run_worker(commands, worker);
            });
    } catch (const std::system_error& error) {
        return with_context(make_error(error.what()), "failed to spawn thread");
    }
    backend.handles = BackendHandles{std::move(command_sender),    std::move(event_receiver),
                                     std::move(event_sender),      std::move(*http),
                                     std::move(settings),          std::move(flags.reconnect_now),
                                     std::move(flags.refresh_requested), std::move(flags.login_generation),
                                     sync_stop};
    return backend;
}

}  // namespace brenmoor
