// The client as its main() starts it, on a real window: client.ini from a folder, the backend's
// threads, the window with the built-in fonts, and the App, with a WindowDriver to work it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/system.hpp"
#include "process/game_process.hpp"
#include "screens/app.hpp"
#include "screens/fonts.hpp"
#include "settings/settings.hpp"
#include "sync/library.hpp"
#include "testing/display_test_support.hpp"
#include "testing/window_driver.hpp"
#include "window/assets.hpp"
#include "window/startup.hpp"
#include "window/window.hpp"
#include "worker/login.hpp"
#include "worker/worker.hpp"

namespace brenmoor::testing_support {

struct ClientWindow {
    // Dropped in reverse order: the App (and with it the worker's last command sender), the
    // window, the login attempts (joined), then the backend's threads (joined).
    std::optional<Backend> backend;
    std::vector<std::jthread> login_attempts;
    std::unique_ptr<GuiWindow> window;
    std::unique_ptr<App> app;
    WindowDriver ui;

    ClientWindow() = default;
    ClientWindow(const ClientWindow&) = delete;
    ClientWindow& operator=(const ClientWindow&) = delete;

    ~ClientWindow() {
        if (!app) return;
        app->handles.events.set_wake(nullptr);
        // A step that failed may leave a game running.
        if (app->running) terminate_game(app->running->process);
        app.reset();
    }
};

// Starts the client in `folder` (its client.ini names the server), checking self-updates with
// `update_key` when given. Environment variables the client reads must be set before: its
// threads start here.
inline Result<std::unique_ptr<ClientWindow>> start_client_window(const std::filesystem::path& folder,
                                                                 std::optional<UpdateKey> update_key = std::nullopt) {
    select_tls_backend();
    Result<ClientSettings> loaded = load_settings(folder / "client.ini");
    if (!loaded) return loaded.error();
    auto client = std::make_unique<ClientWindow>();
    Result<Backend> started = start_backend(share_settings(std::move(loaded).value()), LibraryLocation{folder, {}},
                                            std::move(update_key));
    if (!started) return started.error();
    client->backend.emplace(std::move(started).value());
    Result<FontedWindow> opened = open_fonted_window(main_window_options(load_window_icon()));
    if (!opened) return opened.error();
    client->window = std::move(opened->window);
    ClientWindow* c = client.get();
    client->app = make_app(
        std::move(client->backend->handles),
        [c](const BackendHandles& handles) { c->login_attempts.push_back(start_login(handles)); },
        [](const std::string& url) { (void)open_url(url); });
    client->app->handles.events.set_wake(wake_window);
    client->ui.window = client->window.get();
    client->ui.draw = [c] { run_app_frame(*c->app, c->window->fonts); };
    return client;
}

}  // namespace brenmoor::testing_support
