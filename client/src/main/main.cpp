// The client's entry point: prepares settings and the window, then runs the interface.
#include <imgui.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "app/fonts.hpp"
#include "backend/self_update.hpp"
#include "main/assets.hpp"
#include "main/startup.hpp"
#include "main/window.hpp"
#include "settings/settings.hpp"
#include "sync/playtest_dir.hpp"

namespace {

// Exit status when the window or its graphics cannot be set up.
constexpr int GUI_FAILURE_STATUS = 2;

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

    const Result<PlaytestPaths> located = locate_playtest_paths();
    if (!located) {
        std::fprintf(stderr, "failed to locate playtest directory: %s\n", located.error().text().c_str());
        return 1;
    }
    // Later: the backend worker takes these paths along with `settings`.
    [[maybe_unused]] const PlaytestPaths& paths = *located;

    const SettingsHandle settings = std::make_shared<SharedSettings>();
    settings->value = std::move(loaded).value();

    // Later: start the backend worker and the live event thread, giving them `settings`.

    Fonts fonts;
    const auto on_create = [&]() -> Status {
        Result<Fonts> built = build_fonts(*ImGui::GetIO().Fonts, embedded_fonts());
        if (!built) return context(std::move(built), "loading the fonts").error();
        fonts = *built;
        // Later: create the application state from the backend handles and `settings`.
        return Ok{};
    };
    const auto on_frame = [&] {
        // Later: the application state draws its screens here; until then the window stays empty.
    };

    const Status ran = run_window(main_window_options(load_window_icon()), on_create, on_frame);
    if (!ran) {
        std::fprintf(stderr, "could not open the window: %s\n", ran.error().text().c_str());
        return GUI_FAILURE_STATUS;
    }
    return 0;
}
