// What start-up hands to the interface: the two channel ends it uses, an event sender for
// login threads, the HTTP context, the shared settings and the three shared flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "live/live_events.hpp"
#include "messages/channel.hpp"
#include "messages/messages.hpp"
#include "net/http.hpp"
#include "settings/settings.hpp"
#include "sync/sync_stop.hpp"

namespace brenmoor {

using CommandSender = Sender<BackendCommand>;
using CommandReceiver = Receiver<BackendCommand>;
using EventSender = Sender<BackendEvent>;
using EventReceiver = Receiver<BackendEvent>;

// Only the login attempt whose number equals this counter may report.
using LoginGeneration = std::shared_ptr<std::atomic<std::uint64_t>>;

struct SharedFlags {
    ReconnectFlag reconnect_now = std::make_shared<std::atomic<bool>>(false);
    RefreshFlag refresh_requested = std::make_shared<std::atomic<bool>>(false);
    LoginGeneration login_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
};

struct BackendHandles {
    CommandSender commands;
    EventReceiver events;
    EventSender event_sender;  // copied for each login thread
    HttpContext http;
    SettingsHandle settings;
    ReconnectFlag reconnect_now;
    RefreshFlag refresh_requested;
    LoginGeneration login_generation;
    SyncStopHandle sync_stop;  // the Stop control: stops the running sync
};

inline void send_command(const BackendHandles& handles, BackendCommand command) {
    handles.commands.send(std::move(command));
}

// Everything queued since the last call, oldest first. Never blocks.
inline std::vector<BackendEvent> drain_events(BackendHandles& handles) {
    return handles.events.drain();
}

// Never blocks; dropped silently once the interface is gone.
inline void send_event(const EventSender& sender, BackendEvent event) {
    sender.send(std::move(event));
}

}  // namespace brenmoor
