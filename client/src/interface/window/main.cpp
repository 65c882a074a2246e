// The client's entry point: prepares settings, the background threads and the window, then
// runs the interface.
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "os/system.hpp"
#include "screens/app.hpp"
#include "screens/fonts.hpp"
#include "settings/settings.hpp"
#include "sync/library.hpp"
#include "window/assets.hpp"
#include "window/startup.hpp"
#include "window/window.hpp"
#include "worker/login.hpp"
#include "worker/self_update.hpp"
#include "worker/worker.hpp"

namespace {

// Exit status when the window or its graphics cannot be set up.
constexpr int kGuiFailureStatus = 2;

// Ends the process without running destructors. The background threads are never joined: the
// worker may be in the middle of a sync and the login attempts may be waiting on the server;
// a running game is left running (its record is not even released). Output is flushed first.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main() {
    using namespace brenmoor;

    select_tls_backend();

    clean_update_leftovers();

    Result<ClientSettings> loaded = load_settings("client.ini");
    if (!loaded) {
        std::fprintf(stderr, "failed to load client.ini: %s\n", loaded.error().text().c_str());
        return 1;
    }

    Result<LibraryLocation> located = locate_library();
    if (!located) {
        std::fprintf(stderr, "failed to locate playtest directory: %s\n", located.error().text().c_str());
        return 1;
    }

    const SettingsHandle settings = share_settings(std::move(loaded).value());

    Result<Backend> started = start_backend(settings, std::move(located).value(), release_update_key());
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().text().c_str());
        end_process(1);
    }
    // Owned here until the process ends (see end_process); the App takes the handles.
    Backend& backend = *started;
    std::vector<std::jthread> login_attempts;

    std::unique_ptr<App> app;
    const auto on_create = [&]() -> Status {
        app = make_app(
            std::move(backend.handles),
            [&login_attempts](const BackendHandles& handles) { login_attempts.push_back(start_login(handles)); },
            [](const std::string& url) { (void)open_url(url); });
        // A queued event draws the next frame at once instead of at the next quarter second.
        app->handles.events.set_wake(wake_window);
        return Ok{};
    };
    const auto on_frame = [&](const Fonts& fonts) { run_app_frame(*app, fonts); };

    const Status ran = run_window(main_window_options(load_window_icon()), on_create, on_frame);
    if (app) app->handles.events.set_wake(nullptr);
    if (!ran) {
        std::fprintf(stderr, "could not open the window: %s\n", ran.error().text().c_str());
        end_process(kGuiFailureStatus);
    }
    end_process(0);
}
