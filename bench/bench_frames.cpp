// The cost of drawing the main view: headless Dear ImGui frames (a built font atlas and a
// display size, no window) of a logged-in App in one of these scenes:
//   empty     the Console tab with an empty console
//   console   the Console tab with 20,000 lines, scrolled to the end
//   console-screenful  the Console tab with 60 lines, just more than the view holds
//   playtests the playtest list with three cards, Files sections closed
//   files     one card with its Files section open on 100,000 files (table kept between frames)
//   files-rebuilt  the same, with the table sorted anew in every frame
// Usage: bench_frames SCENE [FRAMES (default 200)]. Prints the wall-clock time per frame; under
// `valgrind --tool=callgrind --instr-atstart=no` only the measured frames are counted, so the
// instruction total divided by FRAMES is the cost of one frame (scripts/bench-frames.sh).
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "screens/app.hpp"
#include "screens/fonts.hpp"
#include "screens/widgets.hpp"
#include "window/assets.hpp"

namespace {

using namespace brenmoor;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kScenes[] = {"empty",         "console", "console-screenful", "playtests", "files",
                                        "files-rebuilt", "admin"};

std::unique_ptr<App> logged_in_app(const char* role) {
    auto settings = std::make_shared<SharedSettings>();
    settings->value.path = "/nonexistent/client.ini";  // nothing in these scenes saves
    settings->value.username = "Bench";
    auto [command_sender, command_receiver] = make_channel<BackendCommand>();
    auto [event_sender, event_receiver] = make_channel<BackendEvent>();
    SharedFlags flags;
    BackendHandles handles{std::move(command_sender), std::move(event_receiver), event_sender,
                           HttpContext{settings, nullptr}, settings, flags.reconnect_now, flags.refresh_requested,
                           flags.login_generation};
    auto app = make_app(std::move(handles), [](const BackendHandles&) {}, [](const std::string&) {});
    apply_server_event(*app, HelloEvent{"Bench", 1, role, std::nullopt});
    return app;
}

// A playtest tree like a game's: 100 folders of 1,000 files in two levels.
std::vector<FileRow> many_files(std::size_t count) {
    std::vector<FileRow> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char path[96];
        std::snprintf(path, sizeof path, "Content/Pak%02zu/Group%02zu/asset_%06zu.uasset", i / 10000,
                      i / 1000 % 10, (i * 7919) % count);
        rows.push_back({path, 1000 + i % 50000, static_cast<std::uint8_t>(i % 3)});
    }
    return rows;
}

// The administration's playtest page: 50 playtests of 2,000 files each.
std::vector<PlaytestDetail> many_admin_playtests() {
    std::vector<PlaytestDetail> list;
    for (int p = 0; p < 50; ++p) {
        PlaytestDetail detail;
        detail.slug = "playtest-" + std::to_string(p);
        detail.settings.name = "Playtest " + std::to_string(p);
        detail.state = PlaytestState::Open;
        detail.build = BuildStatus::Ready;
        detail.files.emplace();
        for (const FileRow& row : many_files(2000)) detail.files->push_back({row.path, "", row.size});
        list.push_back(std::move(detail));
    }
    return list;
}

void frame(App& app, const Fonts& fonts) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    update(app, fonts);
    ImGui::Render();
}

// Opens the Files section by clicking its header, found through the widget records.
bool open_files_section(App& app, const Fonts& fonts) {
    WidgetRecorder recorder;
    set_widget_recorder(&recorder);
    frame(app, fonts);
    set_widget_recorder(nullptr);
    for (const WidgetRecord& w : recorder.widgets) {
        if (w.kind != WidgetKind::CollapsingHeader) continue;
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2((w.min.x + w.max.x) * 0.5f, (w.min.y + w.max.y) * 0.5f);
        io.MouseDown[0] = true;
        frame(app, fonts);
        io.MouseDown[0] = false;
        frame(app, fonts);
        io.MousePos = ImVec2(-1.0f, -1.0f);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view scene = argc > 1 ? argv[1] : "";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 200;
    bool known = false;
    for (const std::string_view s : kScenes) known |= s == scene;
    if (!known || frames <= 0) {
        std::fprintf(stderr,
                     "usage: bench_frames empty|console|console-screenful|playtests|files|files-rebuilt|admin [FRAMES]\n");
        return 2;
    }

    ImFontAtlas atlas;
    const Result<Fonts> fonts = build_fonts(atlas, embedded_fonts());
    if (!fonts) {
        std::fprintf(stderr, "fonts: %s\n", fonts.error().text().c_str());
        return 1;
    }
    ImGui::CreateContext(&atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 800.0f);
    io.MousePos = ImVec2(-1.0f, -1.0f);
    ImGui::StyleColorsDark();

    std::unique_ptr<App> app = logged_in_app(scene == "admin" ? "Administrator" : "Developer");
    if (scene.starts_with("console") || scene == "empty") {
        app->main_view.tab = MainTab::Console;
        if (scene != "empty") {
            const int lines = scene == "console" ? 20000 : 60;
            std::string output;
            for (int i = 0; i < lines; ++i) {
                output += "[00:00:" + std::to_string(i % 60) + "] LogStreaming: asset " + std::to_string(i) +
                          " loaded from Content/Pak01/asset.uasset\n";
            }
            append_console_output(app->console, output);
        }
    } else if (scene == "admin") {
        app->main_view.tab = MainTab::Admin;
        apply_server_event(*app, AdminPlaytestsEvent{many_admin_playtests()});
        if (!open_files_section(*app, *fonts)) {
            std::fprintf(stderr, "no Files section drawn\n");
            return 1;
        }
    } else if (scene == "playtests") {
        apply_server_event(*app, PlaytestsEvent{{{"alpha", "Alpha", PlaytestState::Open, BuildStatus::Ready, 1},
                                                 {"beta", "Beta", PlaytestState::Pending, BuildStatus::Building, 1},
                                                 {"gamma", "Gamma", PlaytestState::Closed, BuildStatus::Failed, 1}}});
    } else {
        apply_server_event(*app, PlaytestsEvent{{{"alpha", "Alpha", PlaytestState::Open, BuildStatus::Ready, 1}}});
        app->files.lists["alpha"] = many_files(100000);
        app->files.requested.insert("alpha");
        if (!open_files_section(*app, *fonts)) {
            std::fprintf(stderr, "no Files section drawn\n");
            return 1;
        }
    }
    for (int i = 0; i < 5; ++i) frame(*app, *fonts);

    const bool rebuild = scene == "files-rebuilt";
    CALLGRIND_START_INSTRUMENTATION;
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
        if (rebuild) app->files.tables.clear();
        frame(*app, *fonts);
    }
    const auto elapsed = Clock::now() - start;
    CALLGRIND_STOP_INSTRUMENTATION;

    const double ms = std::chrono::duration<double, std::milli>(elapsed).count() / frames;
    std::printf("%s: %d frames, %.3f ms per frame\n", std::string(scene).c_str(), frames, ms);
    ImGui::DestroyContext();
    return 0;
}
