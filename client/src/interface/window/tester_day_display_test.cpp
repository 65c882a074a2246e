// A tester's day in the real window against the real dev server: a new build published while
// the window runs is announced (card, status line, the window manager's urgency request) and,
// with "Sync new builds automatically" ticked, synced without a click; "Verify files" repairs
// exactly the damaged and the missing file; a game that dies of SIGSEGV leaves a console whose
// "Save report…" writes a ZIP with the console text and the game's dump.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "harness.hpp"
#include "net/api_paths.hpp"
#include "net/http.hpp"
#include "screens/app.hpp"
#include "settings/settings.hpp"
#include "testing/client_window.hpp"
#include "testing/served_client.hpp"
#include "testing/eventually.hpp"
#include "testing/zip_entries.hpp"

// Last: Xlib defines macros (Status, None, ...) that the headers above would trip over.
#include "testing/ewmh_desktop_x11.hpp"
#undef Status

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::Json;
using namespace std::chrono_literals;

constexpr char kName[] = "Fen Trial";

// The stand-in game: says hello, leaves a dump and a crash folder, then dies of SIGSEGV.
constexpr char kCrashingGame[] = R"sh(#!/bin/sh
echo "fen: loading the marsh"
mkdir -p Saved/Crashes
echo "context" > Saved/Crashes/context.txt
echo "minidump" > fen.dmp
kill -SEGV $$
)sh";

harness::ServerState fen_state() {
    harness::ServerState state = harness::minimal_records();
    // The command starts with sh, which is why the crash message later names sh as the process
    // killed.
    state.playtests = {harness::local_playtest_record("fen", kName, "fen", "sh game.sh")};
    return state;
}

// A desktop whose manager supports requests for attention, noting every request sent to it.
struct AttentionWatchingDesktop {
    // Null when no X server can be reached; the constructor then does nothing more and SetUp stops
    // the test on its check of this field.
    Display* display = XOpenDisplay(nullptr);
    std::optional<testing_support::EwmhDesktop> desktop;
    Atom wm_state = 0;
    Atom demands_attention = 0;

    AttentionWatchingDesktop() {
        if (display == nullptr) return;
        desktop.emplace(display, std::initializer_list<const char*>{"_NET_WM_STATE", "_NET_WM_STATE_DEMANDS_ATTENTION"});
        wm_state = XInternAtom(display, "_NET_WM_STATE", False);
        demands_attention = XInternAtom(display, "_NET_WM_STATE_DEMANDS_ATTENTION", False);
        // Requests to a window manager go to the root window as client messages, and this mask is
        // what delivers them here. XSync makes sure the server has the selection before the client
        // window can send one.
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        XSync(display, False);
    }
    // A copy would close the same connection a second time.
    AttentionWatchingDesktop(const AttentionWatchingDesktop&) = delete;
    AttentionWatchingDesktop& operator=(const AttentionWatchingDesktop&) = delete;
    ~AttentionWatchingDesktop() {
        if (display == nullptr) return;
        // Released first, since it was created on the connection that closes next.
        desktop.reset();
        XCloseDisplay(display);
    }

    // How many requests for attention arrived since the last call.
    int attention_requests() {
        int seen = 0;
        // Empties the queue without blocking and drops unrelated events, such as windows being
        // created or moved. Needs an open display.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // The type is checked first because xclient is meaningful for client messages only. In
            // a _NET_WM_STATE message, data.l[0] is the action and data.l[1] the first state it
            // names.
            if (event.type == ClientMessage && event.xclient.message_type == wm_state &&
                static_cast<Atom>(event.xclient.data.l[1]) == demands_attention) {
                ++seen;
            }
        }
        return seen;
    }
};

struct TesterDay : ::testing::Test {
    harness::ScratchDir dir = harness::make_temp_dir("brenmoor-tester-day");
    harness::DevServer server;
    std::unique_ptr<AttentionWatchingDesktop> desktop;
    std::unique_ptr<testing_support::ClientWindow> client;
    fs::path folder;

    testing_support::WindowDriver& ui() { return client->ui; }
    App& app() { return *client->app; }
    fs::path data() const { return dir.path / "server"; }
    // Where a sync puts the playtest's files; the tests read and damage them here directly.
    fs::path playtest() const { return folder / "playtests" / "fen"; }

    void SetUp() override {
        // These three files make up the whole build, the number the verify summary counts.
        ASSERT_TRUE(harness::write_file(data() / "fen", "game.sh", kCrashingGame).ok());
        ASSERT_TRUE(harness::write_file(data() / "fen", "Data/marsh.map", std::string(5000, 'm')).ok());
        ASSERT_TRUE(harness::write_file(data() / "fen", "Data/reeds.txt", "reeds v1").ok());
        auto started = testing_support::serve_state(data(), fen_state());
        ASSERT_TRUE(started.ok()) << started.error().text();
        server = std::move(started).value();
        // A failed ASSERT inside a helper leaves only that helper; the wrapper ends SetUp as well.
        ASSERT_NO_FATAL_FAILURE(wait_for_builds());

        folder = dir.path / "client";
        ASSERT_TRUE(testing_support::point_client_folder(folder, server.url, "guest-token").ok());
        desktop = std::make_unique<AttentionWatchingDesktop>();  // before GLFW looks for a manager
        ASSERT_NE(desktop->display, nullptr);
        auto opened = testing_support::start_client_window(folder);
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        client = std::move(opened).value();
        // Reports would open a file manager; note the folder instead.
        app().show_folder = [this](const fs::path& shown) { shown_folders.push_back(shown); };
        // Every test starts from a card that is ready to sync, so none has to wait for the first
        // contact with the server.
        ASSERT_TRUE(ui().wait_until("the card offers Sync", [&] { return ui().shows_enabled_button("Sync"); }));
    }

    void TearDown() override {
        // The window goes before the manager it was opened under, and before the members its
        // show_folder callback refers to.
        client.reset();
        desktop.reset();
    }

    std::vector<fs::path> shown_folders;

    void wait_for_builds() {
        const Result<Json> builds = harness::fault(server, {{"cmd", "wait_builds"}});
        ASSERT_TRUE(builds.ok()) << builds.error().text();
        // A slug absent from the answer reads as an empty string and so fails like a build that is
        // not ready.
        ASSERT_EQ((*builds)["builds"].value("fen", ""), "ready") << builds->dump();
    }

    // Changes a file on the server and rebuilds, as an administrator would.
    void publish_new_build(const std::string& reeds) {
        ASSERT_TRUE(harness::write_file(data() / "fen", "Data/reeds.txt", reeds).ok());
        // A separate connection with its own token: the client under test stays a guest and has to
        // learn of the build by itself.
        ClientSettings admin;
        admin.server_url = server.url;
        admin.session_token = "admin-token";
        auto http = make_http_context(share_settings(admin));
        ASSERT_TRUE(http.ok());
        const auto rebuilt = send_and_read(*http, build_request(*http, HttpMethod::Post, api::admin_playtest_rebuild("fen")));
        ASSERT_TRUE(rebuilt.ok()) << rebuilt.error().text();
        // Returns only once the build is ready, so what a test waits for afterwards is the
        // client's reaction alone.
        ASSERT_NO_FATAL_FAILURE(wait_for_builds());
    }

    [[nodiscard]] ::testing::AssertionResult sync_by_click() {
        // A failed click is handed back with its own explanation instead of turning into a
        // timeout.
        if (auto clicked = ui().click(WidgetKind::Button, "Sync"); !clicked) return clicked;
        return ui().wait_until("the sync completes", [&] {
            return ui().shows_text(std::string("Sync complete: ") + kName) && ui().shows_enabled_button("Sync");
        });
    }
};

TEST_F(TesterDay, ANewBuildIsAnnouncedAndWithTheBoxTickedSyncedWithoutAClick) {
    ASSERT_TRUE(sync_by_click());
    EXPECT_FALSE(ui().shows_text("New build"));
    // Also empties the event queue, so a request counted later can only come from the new build.
    EXPECT_EQ(desktop->attention_requests(), 0);

    ASSERT_NO_FATAL_FAILURE(publish_new_build("reeds v2"));
    ASSERT_TRUE(ui().wait_until("the card and the status line announce the new build", [&] {
        return ui().shows_text("New build of " + std::string(kName) + " available") &&
               ui().find(WidgetKind::Text, "New build") != nullptr;
    }));
    ui().save_screenshot("new-build");
    // Each poll consumes the events it counts; the first poll that finds one ends the wait.
    EXPECT_TRUE(testing_support::eventually([&] { return desktop->attention_requests() > 0; }, 10s))
        << "the window manager was not asked for attention";
    // One more frame gives the window a turn in which an unasked sync could begin.
    ui().frame();
    EXPECT_EQ(harness::read_file(playtest() / "Data" / "reeds.txt"), "reeds v1") << "nothing is synced unasked yet";

    // Ticked while v2 is already waiting, so the box must act on a build announced earlier, not
    // just on later ones.
    ASSERT_TRUE(ui().click(WidgetKind::Checkbox, "Sync new builds automatically"));
    ASSERT_TRUE(ui().wait_until("the new build is synced without a click", [&] {
        // The first sync ended with the same sentence, so the notice has to be gone too.
        return ui().shows_text(std::string("Sync complete: ") + kName) && ui().find(WidgetKind::Text, "New build") == nullptr;
    }));
    EXPECT_EQ(harness::read_file(playtest() / "Data" / "reeds.txt"), "reeds v2");

    // The next build while the box is ticked: no click at all.
    ASSERT_NO_FATAL_FAILURE(publish_new_build("reeds v3"));
    ASSERT_TRUE(ui().wait_until("the next build arrives by itself", [&] {
        // The status text would read the same as after v2, so the file's content is the sign. The
        // enabled button shows that the sync has ended, not merely written this file.
        return harness::read_file(playtest() / "Data" / "reeds.txt") == "reeds v3" && ui().shows_enabled_button("Sync");
    }));
    // Read back from disk, which shows that the choice and the synced playtest were stored.
    const ClientSettings stored = *load_settings(folder / "client.ini");
    EXPECT_TRUE(stored.auto_sync);
    EXPECT_EQ(stored.synced_slug, "fen");
}

TEST_F(TesterDay, VerifyRepairsExactlyTheDamagedAndTheMissingFile) {
    ASSERT_TRUE(sync_by_click());
    // Damaged behind the cache's back: same size, same time.
    const fs::path map = playtest() / "Data" / "marsh.map";
    const auto stamp = fs::last_write_time(map);
    ASSERT_TRUE(harness::write_file(playtest(), "Data/marsh.map", std::string(5000, 'x')).ok());
    // Writing moved the time forward; with it put back, only the content tells the file from the
    // good one.
    fs::last_write_time(map, stamp);
    fs::remove(playtest() / "Data" / "reeds.txt");
    // Drops the first sync's downloads from the log, which would otherwise be counted below.
    ASSERT_TRUE(harness::request_log(server, /*clear=*/true).ok());

    ASSERT_TRUE(ui().click(WidgetKind::Button, "Verify files"));
    ASSERT_TRUE(ui().wait_until("the verify ends with its summary", [&] {
        // Three files checked: game.sh is intact, marsh.map is damaged and reeds.txt is missing,
        // hence two repaired.
        return ui().shows_text("Verified 3 files: 2 repaired") && ui().shows_enabled_button("Verify files");
    }));
    EXPECT_EQ(harness::read_file(map), std::string(5000, 'm'));
    EXPECT_EQ(harness::read_file(playtest() / "Data" / "reeds.txt"), "reeds v1");
    const Result<Json> log = harness::request_log(server);
    ASSERT_TRUE(log.ok());
    int downloads = 0;
    // Adds one for each log line that mentions a file path. Fetching the intact game.sh as well
    // would give 3.
    for (const Json& line : *log) downloads += line.dump().find("/files/") != std::string::npos;
    EXPECT_EQ(downloads, 2) << log->dump();
}

TEST_F(TesterDay, SaveReportAfterACrashWritesTheConsoleAndTheDumpIntoAZip) {
    // No sync beforehand: starting has to bring the files as well.
    ASSERT_TRUE(ui().click(WidgetKind::Button, "Start Playtest"));
    ASSERT_TRUE(ui().wait_until("the game has crashed", [&] {
        return !app().running && ui().shows_text(std::string(kName) + ": sh killed by signal 11 (SIGSEGV).") &&
               ui().shows_enabled_button("Sync");
    }));
    ASSERT_TRUE(ui().click(WidgetKind::Selectable, "Console"));
    ASSERT_TRUE(ui().wait_until("the console offers the report", [&] {
        return ui().shows_text("fen: loading the marsh") && ui().shows_enabled_button("Save report…");
    }));
    ui().save_screenshot("crash-report");
    ASSERT_TRUE(ui().click(WidgetKind::Button, "Save report…"));
    ASSERT_TRUE(ui().wait_until("the report is saved", [&] { return ui().shows_text("Crash report saved: "); }));

    std::vector<fs::path> zips;
    for (const auto& entry : fs::directory_iterator(folder / "reports")) zips.push_back(entry.path());
    // Exactly one report, so zips[0] below is the one just saved.
    ASSERT_EQ(zips.size(), 1u);
    EXPECT_TRUE(zips[0].filename().string().starts_with("fen-")) << zips[0];
    EXPECT_TRUE(ui().shows_text(zips[0].string())) << ui().dump();
    // One entry means the folder was shown once, and it is the reports folder rather than the ZIP.
    EXPECT_EQ(shown_folders, (std::vector<fs::path>{folder / "reports"}));
    const auto entries = testing_support::zip_entries(zips[0]);
    ASSERT_TRUE(entries.contains("console.txt")) << entries.size();
    EXPECT_NE(entries.at("console.txt").find("fen: loading the marsh"), std::string::npos);
    // The newline comes from echo. Paths under dumps/ repeat those in the playtest folder, as the
    // nested context.txt shows.
    EXPECT_EQ(entries.at("dumps/fen.dmp"), "minidump\n");
    EXPECT_EQ(entries.at("dumps/Saved/Crashes/context.txt"), "context\n");
    EXPECT_NE(entries.at("report.txt").find("Exit status: signal " + std::to_string(SIGSEGV) + " (SIGSEGV)"),
              std::string::npos)
        << entries.at("report.txt");
    EXPECT_TRUE(fs::exists(playtest() / "fen.dmp")) << "the dump stays where the game left it";
}

}  // namespace
}  // namespace brenmoor
