// An App for tests: real channels in place of the backend's threads (the test holds the other
// ends), client.ini in a scratch folder, and the log-in starter and browser noted instead of
// run, so that tests see what the screens asked for.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "screens/app.hpp"
#include "settings/settings.hpp"
#include "scratch_dir.hpp"
#include "worker/handles.hpp"

namespace brenmoor::testing_support {

struct AppHarness {
    harness::ScratchDir dir;
    CommandReceiver commands;  // what the App sent
    EventSender events;        // where a test plays the background threads
    int logins_started = 0;
    std::vector<std::string> opened_urls;
    std::vector<std::filesystem::path> shown_folders;
    SyncStopHandle sync_stop = std::make_shared<SyncStopper>();  // what the Stop control stops
    std::unique_ptr<App> app;

    explicit AppHarness(ClientSettings settings = {}) {
        settings.path = dir / "client.ini";
        auto shared = std::make_shared<SharedSettings>();
        shared->value = std::move(settings);
        auto [command_sender, command_receiver] = make_channel<BackendCommand>();
        auto [event_sender, event_receiver] = make_channel<BackendEvent>();
        commands = std::move(command_receiver);
        events = event_sender;
        HttpContext http{shared, nullptr, std::make_shared<RateLimit>()};
        BackendHandles handles{std::move(command_sender),     std::move(event_receiver),
                               std::move(event_sender),       std::move(http),
                               shared,                        SharedFlags{}.reconnect_now,
                               SharedFlags{}.refresh_requested, SharedFlags{}.login_generation,
                               sync_stop};
        app = make_app(std::move(handles), [this](const BackendHandles&) { ++logins_started; },
                       [this](const std::string& url) { opened_urls.push_back(url); });
        app->show_folder = [this](const std::filesystem::path& folder) { shown_folders.push_back(folder); };
    }

    ClientSettings settings() const {
        std::lock_guard lock(app->handles.settings->mutex);
        return app->handles.settings->value;
    }

    std::vector<BackendCommand> sent() { return commands.drain(); }
};

}  // namespace brenmoor::testing_support
