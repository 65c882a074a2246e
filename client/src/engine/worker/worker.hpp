// The backend worker: the one thread that executes the interface's commands, strictly one at a
// time in arrival order, and reports each outcome as events. `start_backend` creates the
// channels, the flags, the HTTP client and the background threads.
//
//   auto backend = start_backend(settings, *locate_library());
//   if (!backend) { report(backend.error().text()); return 1; }   // the process ends
//   send_command(backend->handles, command::Sync{"alpha"});
//   ... drain_events(backend->handles) once per frame ...
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sync/sync_stop.hpp"
#include "lib/error.hpp"
#include "live/live_events.hpp"
#include "messages/messages.hpp"
#include "net/http.hpp"
#include "settings/settings.hpp"
#include "sync/library.hpp"
#include "worker/handles.hpp"
#include "worker/jobs.hpp"
#include "worker/update_signature.hpp"

namespace brenmoor {

// What the worker thread works with. `http.settings` is the shared settings record.
struct WorkerContext {
    EventSender events;
    HttpContext http;
    LibraryLocation library;
    SyncStopHandle sync_stop = std::make_shared<SyncStopper>();  // shared with the interface
    std::optional<UpdateKey> update_key = {};  // none: updates are checked by their hash alone
};

// Runs one command to its end and sends its events; a failure is reported, never returned.
void run_command(const WorkerContext& worker, const BackendCommand& command);

// Takes up an older client's single folder when client.ini says whose it is (or asks the list,
// event::OldFolderNamed), then sends the library. The worker does this before its first command.
void announce_library(const WorkerContext& worker);

// Runs the commands in arrival order, each to its end, until every command sender is gone.
void run_worker(CommandReceiver& commands, const WorkerContext& worker);

// ---- Decisions, free of input and output ----

// The one request of an administrative or list command; none for the jobs (Sync, Start, Verify,
// SaveReport, SelfUpdate, RemoveFiles, AdoptOldFolder, FetchFiles).
struct CommandRequest {
    HttpMethod method = HttpMethod::Get;
    std::string path;
    std::optional<std::string> json_body;
};
std::optional<CommandRequest> command_request(const BackendCommand& command);

// The events of an administrative or list command whose request succeeded with `reply`; fails
// when a reply that is decoded does not match its record.
Result<std::vector<BackendEvent>> success_events(const BackendCommand& command, const HttpText& reply);

// The events of a command that failed with `error` (for the jobs: those sent
// between their Busy events).
std::vector<BackendEvent> failure_events(const BackendCommand& command, const Error& error);

// What the engine's jobs report, as events for the window: status lines (event::Status), a
// sync's status lines and file states (event::FileState for `slug`), the live connection's
// state line and the server's events.
std::function<void(std::string)> status_report_to(const EventSender& events);
SyncReport sync_report_to(const EventSender& events, const std::string& slug);
LiveReport live_report_to(const EventSender& events);

// ---- Start-up ----

// The owners of the background threads. Destroying it joins them, so it must outlive every
// command sender: the worker ends once the last one is gone (see Backend).
struct BackendThreads {
    std::jthread worker;
    // Destroyed first: asked to stop, it ends within about a second and is joined.
    std::jthread live;
};

struct Backend {
    // Declared first, destroyed last: the handles' command sender goes before the join.
    BackendThreads threads;
    // Start-up moves these into the application state; the application must be gone before
    // `threads` is destroyed, or the join waits for a sender that never goes.
    BackendHandles handles;
};

// Creates the channels and flags, builds the HTTP client ("building http client: ..." when it
// cannot) and starts the live event thread and the worker thread ("failed to spawn thread:
// ..."). Either failure ends the process at start-up. `options` are the HTTP client's (the live
// connection trusts the same extra CA file); only tests change them. Self-updates must be signed
// with `update_key` when there is one.
Result<Backend> start_backend(SettingsHandle settings, LibraryLocation library, std::optional<UpdateKey> update_key,
                              const HttpOptions& options = {});

}  // namespace brenmoor
