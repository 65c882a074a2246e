/*
 * Executes backend commands and reports their outcomes as events on a channel. run_command hands a
 * job to its own run_ function and turns the remaining commands into one HTTP request through
 * run_admin_command. The longer jobs send Busy before and after their work, and success and
 * failure both reach the closing one. Jobs that can be stopped take a token from the shared
 * sync_stop; the other library jobs get an empty one. start_backend builds the channels and the
 * HTTP client first, then starts the live thread and the worker thread, which announces the
 * library before its first command.
 */
#include "worker/worker.hpp"

#include <mutex>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/files.hpp"
#include "live/live_events.hpp"
#include "process/crash_report.hpp"
#include "process/running_game.hpp"
#include "worker/jobs.hpp"
#include "worker/self_update.hpp"

namespace brenmoor {

namespace {

// Takes the vector by value so that each event can be moved out of it; the order of the vector is
// the order of sending.
void send_all(const WorkerContext& worker, std::vector<BackendEvent> events) {
    for (auto& e : events) send_event(worker.events, std::move(e));
}

// ---- Sync and Start ----

// The context of a job the Stop control may end (a sync, a start, a move), with a fresh stop
// token of its own.
JobContext job_context(const WorkerContext& worker) {
    // Call this once per job and keep the result: report_failure must ask the same token the job
    // ran with. Without a sync_stop handle the token is an empty one, on which a stop is never
    // requested.
    return {worker.http, worker.library, worker.sync_stop ? worker.sync_stop->begin() : std::stop_token{}};
}

// The context of a short job on the library that nothing stops: the running stop scope stays.
JobContext library_context(const WorkerContext& worker) { return {worker.http, worker.library, {}}; }

// Sends the whole list anew rather than a change to it, so callers run it after the job that
// altered the library.
void send_library(const WorkerContext& worker) {
    send_event(worker.events, event::Library{installed_playtests(library_context(worker))});
}

// The event carries either the free space or the text of the error that prevented reading it,
// never both.
void send_playtest_folder(const WorkerContext& worker, PlaytestFolderState state) {
    event::PlaytestFolder e{std::move(state.setting), path_text(state.folder), std::nullopt, {}};
    if (state.free) {
        e.free = *state.free;
    } else {
        e.error = state.free.error().text();
    }
    send_event(worker.events, std::move(e));
}

// A stopped sync says so in the status line; anything else that failed is reported as such.
void report_failure(const WorkerContext& worker, const JobContext& job, const BackendCommand& command,
                    const Error& error) {
    // The token decides, not the error: once a stop was requested, whatever error the job ended
    // with is reported as a stop.
    if (job.stop.stop_requested()) {
        send_event(worker.events, event::Status{std::string(kSyncStoppedText)});
    } else {
        send_all(worker, failure_events(command, error));
    }
}

void run_sync(const WorkerContext& worker, const std::string& slug, SyncMode mode) {
    // The second flag is set by the jobs that use job_context (sync, start, move); a removal and
    // an update leave it out.
    send_event(worker.events, event::Busy{true, true});
    const JobContext job = job_context(worker);
    auto synced = sync_and_remember(job, slug, sync_report_to(worker.events, slug), mode);
    if (synced) {
        send_event(worker.events, event::Files{slug, synced->manifest.manifest.files});
        send_event(worker.events, event::Synced{synced->manifest.name, slug, synced->manifest.timestamp});
        send_library(worker);
    } else if (mode == SyncMode::Verify) {
        // Verify and Sync run the same job, but failure_events words its text by the command, so
        // the matching one is rebuilt here from the slug.
        report_failure(worker, job, command::Verify{slug}, synced.error());
    } else {
        report_failure(worker, job, command::Sync{slug}, synced.error());
    }
    send_event(worker.events, event::Busy{false});
}

// Sends no Busy events, so the early returns leave nothing open. The report needs two places: the
// playtest's own folder and the reports folder, which is derived from the path of the settings
// file.
void run_save_report(const WorkerContext& worker, const command::SaveReport& command) {
    const auto settings_path = read_settings(worker.http.settings).path;
    const auto paths = playtest_paths(library_context(worker), command.report.slug);
    if (!paths) return send_all(worker, failure_events(command, paths.error()));
    auto saved = write_crash_report(command.report, paths->playtest_dir, reports_folder_beside(settings_path));
    if (!saved) return send_all(worker, failure_events(command, saved.error()));
    send_event(worker.events, event::ReportSaved{path_text(*saved)});
}

void run_start(const WorkerContext& worker, const std::string& slug) {
    send_event(worker.events, event::Busy{true, true});
    // The sink holds its own copy of the sender because it is moved into the started game, whose
    // output can still arrive after this function has returned.
    ConsoleSink console = [events = worker.events](std::string text) {
        send_event(events, event::ConsoleLine{std::move(text)});
    };
    const JobContext job = job_context(worker);
    auto started = sync_and_start(job, slug, sync_report_to(worker.events, slug), std::move(console));
    if (started) {
        // Copied first, because *started is moved into the GameStarted event below while the name
        // is still needed for the status line.
        const std::string name = started->manifest.name;
        send_event(worker.events, event::Synced{name, slug, started->manifest.timestamp});
        send_event(worker.events, event::Status{playtest_started_text(name)});
        // The event owns the running game from here on; whoever receives it must keep it as long
        // as the process is of interest.
        send_event(worker.events, event::GameStarted{running_game(slug, std::move(*started))});
        send_library(worker);
    } else {
        report_failure(worker, job, command::Start{slug}, started.error());
    }
    send_event(worker.events, event::Busy{false});
}

void run_remove(const WorkerContext& worker, const command::RemoveFiles& command) {
    send_event(worker.events, event::Busy{true});
    auto removed = remove_playtest(library_context(worker), command.slug, command.with_saves);
    if (removed) {
        send_event(worker.events, event::Status{std::move(*removed)});
        // An empty list replaces the one shown for this slug, since its files are gone.
        send_event(worker.events, event::Files{command.slug, {}});
    } else {
        send_all(worker, failure_events(command, removed.error()));
    }
    // Sent after a failed removal too, unlike after a failed sync, so the list is read afresh in
    // both cases.
    send_library(worker);
    send_event(worker.events, event::Busy{false});
}

void run_adopt(const WorkerContext& worker, const command::AdoptOldFolder& command) {
    // The outcome has two independent parts: a text, which may be empty and is then not sent, and
    // whether the folder was adopted, which alone calls for a new library list.
    const AdoptDone done = adopt_old_folder_as(library_context(worker), command.slug);
    if (!done.text.empty()) send_event(worker.events, event::Status{done.text});
    if (done.adopted) send_library(worker);
}

void run_set_playtest_folder(const WorkerContext& worker, const command::SetPlaytestFolder& command) {
    // The folder is set before the library is read, so the list that follows belongs to the new
    // folder.
    send_playtest_folder(worker, set_playtest_folder(library_context(worker), command.folder));
    send_library(worker);
}

void run_move(const WorkerContext& worker, const command::MovePlaytest& command) {
    send_event(worker.events, event::Busy{true, true});
    const JobContext job = job_context(worker);
    auto moved = move_playtest(job, command.slug, status_report_to(worker.events));
    // Success is asked before the stop token: a move that finished although a stop was requested
    // is still reported as moved. The branches are written out here because the stop text differs
    // from the one in report_failure.
    if (moved) {
        send_event(worker.events, event::Status{std::move(*moved)});
    } else if (job.stop.stop_requested()) {
        send_event(worker.events, event::Status{"Move stopped: the playtest stays where it was"});
    } else {
        send_all(worker, failure_events(command, moved.error()));
    }
    send_library(worker);
    send_event(worker.events, event::Busy{false});
}

// A successful update ends the process inside run_self_update; only a failure comes back.
void run_update(const WorkerContext& worker) {
    send_event(worker.events, event::Busy{true});
    const Status updated = run_self_update(worker.http, status_report_to(worker.events), worker.update_key);
    // Reaching this line means the process is still running, so even an ok status is turned into a
    // failure.
    const Error failure = updated.ok() ? make_error("the update ended without restarting") : updated.error();
    send_all(worker, failure_events(command::SelfUpdate{}, failure));
    send_event(worker.events, event::Busy{false});
}

// ---- Administrative and list commands ----

// After a playtest's file list: the files its own folder holds, as its cache knows them.
void add_present_states(const WorkerContext& worker, std::vector<BackendEvent>& events) {
    // Collected apart, because appending to `events` inside the loop could reallocate it and
    // invalidate both the iterator and `listed`.
    std::vector<BackendEvent> states;
    for (const BackendEvent& e : events) {
        const auto* listed = std::get_if<event::Files>(&e);
        if (listed == nullptr) continue;
        for (const FileEntry& file : present_files(library_context(worker), listed->slug, listed->files)) {
            states.push_back(event::FileState{listed->slug, file.path, file.size, FileSyncState::Present});
        }
    }
    // Appended at the end, so the Files event arrives before the states that refer to its entries.
    for (BackendEvent& state : states) events.push_back(std::move(state));
}

void run_admin_command(const WorkerContext& worker, const BackendCommand& command, const CommandRequest& request) {
    HttpRequest http_request = build_request(worker.http, request.method, request.path);
    if (request.json_body) set_json_body(http_request, *request.json_body);
    auto reply = send_and_read(worker.http, http_request);
    // Two steps can fail, the request and the decoding of its reply; both leave their error in
    // `events`, so one line below handles them. The explicit Result gives both branches the same
    // type.
    auto events = reply ? success_events(command, *reply) : Result<std::vector<BackendEvent>>(reply.error());
    if (events && std::holds_alternative<command::FetchFiles>(command)) add_present_states(worker, *events);
    send_all(worker, events ? std::move(*events) : failure_events(command, events.error()));
}

}  // namespace

// ---- Decisions ----

std::function<void(std::string)> status_report_to(const EventSender& events) {
    // Captures the sender by value, since the returned function may be called long after the
    // reference has ended.
    return [events](std::string text) { send_event(events, event::Status{std::move(text)}); };
}

SyncReport sync_report_to(const EventSender& events, const std::string& slug) {
    // The callbacks are matched to the fields of SyncReport by position, so their order must
    // follow that struct.
    return {
        status_report_to(events),
        [events, slug](const FileEntry& file, FileSyncState state) {
            send_event(events, event::FileState{slug, file.path, file.size, state});
        },
        [events](std::string text) { send_event(events, event::Speed{std::move(text)}); },
    };
}

LiveReport live_report_to(const EventSender& events) {
    // Also matched by position. Three of the four callbacks take a string, so swapping two of
    // those would compile and send the wrong event.
    return {
        [events](std::string text) { send_event(events, event::Connection{std::move(text)}); },
        [events](ServerEvent server_event) { send_event(events, event::Server{std::move(server_event)}); },
        [events](std::string text) { send_event(events, event::LoggedOut{std::move(text)}); },
        [events](std::string version) { send_event(events, event::UpdateRequired{std::move(version)}); },
    };
}

// ---- The worker ----

void run_command(const WorkerContext& worker, const BackendCommand& command) {
    // A command holds exactly one alternative, so the order of these tests does not matter; each
    // match returns and nothing runs twice.
    if (const auto* sync = std::get_if<command::Sync>(&command)) return run_sync(worker, sync->slug, SyncMode::Sync);
    if (const auto* verify = std::get_if<command::Verify>(&command)) return run_sync(worker, verify->slug, SyncMode::Verify);
    if (const auto* report = std::get_if<command::SaveReport>(&command)) return run_save_report(worker, *report);
    if (const auto* start = std::get_if<command::Start>(&command)) return run_start(worker, start->slug);
    if (std::holds_alternative<command::SelfUpdate>(command)) return run_update(worker);
    if (const auto* remove = std::get_if<command::RemoveFiles>(&command)) return run_remove(worker, *remove);
    if (const auto* adopt = std::get_if<command::AdoptOldFolder>(&command)) return run_adopt(worker, *adopt);
    if (const auto* move = std::get_if<command::MovePlaytest>(&command)) return run_move(worker, *move);
    if (const auto* folder = std::get_if<command::SetPlaytestFolder>(&command)) {
        return run_set_playtest_folder(worker, *folder);
    }
    // A command that is neither a job above nor has a request ends here without an event.
    if (const auto request = command_request(command)) run_admin_command(worker, command, *request);
}

void announce_library(const WorkerContext& worker) {
    // The outcome holds one alternative, so at most one of the next two events is sent. Adoption
    // comes before send_library so that an adopted folder is already in the first list.
    const AdoptOutcome outcome = adopt_old_folder(library_context(worker));
    if (const auto* done = std::get_if<AdoptDone>(&outcome)) send_event(worker.events, event::Status{done->text});
    if (const auto* named = std::get_if<AdoptNeedsList>(&outcome)) send_event(worker.events, event::OldFolderNamed{named->name});
    send_library(worker);
    send_playtest_folder(worker, playtest_folder_state(library_context(worker)));
}

void run_worker(CommandReceiver& commands, const WorkerContext& worker) {
    announce_library(worker);
    while (auto command = commands.recv()) run_command(worker, *command);
}

Result<Backend> start_backend(SettingsHandle settings, LibraryLocation library, std::optional<UpdateKey> update_key,
                              const HttpOptions& options) {
    auto [command_sender, command_receiver] = make_channel<BackendCommand>();
    auto [event_sender, event_receiver] = make_channel<BackendEvent>();
    auto http = make_http_context(settings, options);
    // Returns before any thread exists, so there is nothing to stop or join.
    if (!http) return with_context(http.error(), "building http client");
    SharedFlags flags;
    const SyncStopHandle sync_stop = std::make_shared<SyncStopper>();

    Backend backend;
    try {
        LiveContext live{live_report_to(event_sender), settings, flags.reconnect_now, flags.refresh_requested, {}};
        live.options.extra_ca_file = options.extra_ca_file;
        // The jthread passes its own stop token to the lambda and requests a stop when it is
        // destroyed, which is how the live thread ends.
        backend.threads.live =
            std::jthread([live = std::move(live)](std::stop_token stop) { run_live_events(live, stop); });
        // This lambda takes no stop token, so a stop request has no effect on it: it ends when the
        // last command sender is gone. It is mutable because receiving changes the captured
        // receiver.
        backend.threads.worker =
            std::jthread([commands = std::move(command_receiver),
                          worker = WorkerContext{event_sender, *http, std::move(library), sync_stop, std::move(update_key)}]() mutable {
                run_worker(commands, worker);
            });
    } catch (const std::system_error& error) {
        // If the second thread could not start, returning destroys `backend`, which stops and
        // joins the live thread that already runs.
        return with_context(make_error(error.what()), "failed to spawn thread");
    }
    // The moves come last because the threads above were built from the same sender, settings,
    // flags and HTTP context.
    backend.handles = BackendHandles{std::move(command_sender),    std::move(event_receiver),
                                     std::move(event_sender),      std::move(*http),
                                     std::move(settings),          std::move(flags.reconnect_now),
                                     std::move(flags.refresh_requested), std::move(flags.login_generation),
                                     sync_stop};
    return backend;
}

}  // namespace brenmoor
