// The backend worker against the real dev server: every command's events on success and on
// failure, one-at-a-time execution, and Start from the sync to the running game.
#include "worker/worker.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"
#include "messages/channel.hpp"
#include "process/game_process.hpp"
#include "testing/event_text.hpp"

namespace brenmoor {
namespace {

using testing_support::describe;

namespace fs = std::filesystem;
using harness::Json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// start_backend also starts the live event thread, which connects with the stored token; its
// events are left out.
bool from_live_thread(const BackendEvent& e) {
    return std::holds_alternative<event::Connection>(e) || std::holds_alternative<event::Server>(e) ||
           std::holds_alternative<event::LoggedOut>(e) || std::holds_alternative<event::UpdateRequired>(e);
}

// Drops the live thread's events, whose timing does not depend on the worker and would make exact
// comparisons unstable.
std::vector<std::string> describe_all(const std::vector<BackendEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
        if (!from_live_thread(e)) out.push_back(describe(e));
    }
    return out;
}

// The worker's own events: without the sync engine's progress lines and file states, and
// without the game's output.
bool from_sync_engine(const std::string& line) {
    // A status line counts as progress unless it starts with one of the four listed outcomes:
    // "Status: Fetching manifest…" is dropped, "Status: Sync failed: 404 Not Found" is kept. A
    // test that expects another status, such as "File list unavailable", must therefore compare
    // the output of describe_all.
    return line == "FileState" ||
           (line.starts_with("Status: ") && !line.starts_with("Status: Sync failed: ") &&
            !line.starts_with("Status: Start failed: ") && !line.starts_with("Status: Playtest started: ") &&
            !line.starts_with("Status: Update failed: "));
}

std::vector<std::string> worker_lines(const std::vector<BackendEvent>& events) {
    std::vector<std::string> out;
    for (auto& line : describe_all(events)) {
        if (!from_sync_engine(line) && !line.starts_with("ConsoleLine: ")) out.push_back(std::move(line));
    }
    return out;
}

// The game is a script that prints its arguments, so a test can read the launched command line
// back from the console events.
constexpr char kGame[] = "#!/bin/sh\necho \"args: $*\"\n";

// Gives each test its own dev server with its own data folder, and an empty client folder. Tests
// either call run_one, which runs a command on the test's thread, or run_backend, which goes
// through the real threads.
class WorkerAgainstDevServer : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = harness::make_temp_dir("worker");
        const fs::path data = dir_.path / "data";
        ASSERT_TRUE(harness::write_file(data / "alpha", "game.sh", kGame).ok());
        ASSERT_TRUE(harness::write_file(data / "alpha", "readme.txt", "read me").ok());
        // Four bytes long, which is the 4 in the expected "Assets 7: 70 game.zip 4".
        ASSERT_TRUE(harness::write_file(data, "releases/game.zip", "zip!").ok());
        harness::ServerState state = harness::minimal_records();
        // Both playtests are built from the same folder, "alpha"; they differ in slug, name and
        // command line.
        auto playtest = [](const char* slug, const char* name, const char* command_line) {
            harness::StoredPlaytest p = harness::local_playtest_record(slug, name, "alpha", command_line);
            p.timestamp = 0;
            return p;
        };
        // The command line of "blank" is a single space: it syncs like the other one but cannot be
        // launched.
        state.playtests = {playtest("alpha", "Alpha", "game.sh"), playtest("blank", "Blank", " ")};
        state.releases = {harness::release_record(7, "v0.7", "Build 7", data, {{70, "releases/game.zip"}})};
        ASSERT_TRUE(harness::write_state(data, state).ok());
        harness::DevServerOptions options;
        options.data_dir = data;
        auto server = harness::start_devserver(options);
        ASSERT_TRUE(server.ok()) << server.error().text();
        server_ = std::move(*server);
        // The tests download alpha's files, so its build has to be ready before the first command
        // runs.
        const Json builds = control({{"cmd", "wait_builds"}});
        ASSERT_EQ(builds["builds"].value("alpha", ""), "ready") << builds.dump();

        client_ = dir_.path / "client";
        fs::create_directories(client_);
        settings_ = std::make_shared<SharedSettings>();
        // Only the path is set; the file itself is not written here. A sync saves to it later,
        // which SyncsRunOneAfterTheOther reads back.
        settings_->value.path = client_ / "client.ini";
        settings_->value.server_url = server_.url;
        // Not an administrator: tests that keep this token see their Rebuild refused with 403.
        settings_->value.session_token = "guest-token";
    }

    // Uses EXPECT and an early return because googletest's ASSERT macros need a function that
    // returns void. On failure the caller gets an empty Json, and the test is already marked as
    // failed.
    Json control(const Json& command) {
        auto answer = harness::fault(server_, command);
        EXPECT_TRUE(answer.ok()) << answer.error().text();
        if (!answer.ok()) return Json();
        EXPECT_EQ(answer->value("ok", false), true) << answer->dump();
        return *answer;
    }

    // Lists the targets of the logged requests with this method, in log order. The log shows what
    // reached the server, including requests it refused, so an empty result proves that nothing
    // was sent.
    std::vector<std::string> targets_of(const char* method) {
        std::vector<std::string> out;
        auto log = harness::request_log(server_);
        EXPECT_TRUE(log.ok());
        if (log.ok()) {
            for (const auto& r : *log) {
                if (r.value("method", "") == method) out.push_back(r.value("target", ""));
            }
        }
        return out;
    }

    void set_token(const std::string& token) {
        // The record is shared with the backend's threads, so it is written under its mutex.
        std::lock_guard lock(settings_->mutex);
        settings_->value.session_token = token;
    }

    // Runs one command on this thread, as the worker thread would, and returns its events.
    std::vector<BackendEvent> run_one(const BackendCommand& command) {
        auto http = make_http_context(settings_);
        EXPECT_TRUE(http.ok());
        auto [sender, receiver] = make_channel<BackendEvent>();
        // The default stop handle is used and no update key is given. announce_library is not run,
        // so no Library or PlaytestFolder event comes before the command's own.
        run_command(WorkerContext{sender, *http, LibraryLocation{client_, {}}}, command);
        // run_command returns only after the command has ended, so its events are already in the
        // channel and one drain gets them all.
        return receiver.drain();
    }

    // Starts the backend, queues the commands, lets the worker finish them (its last command
    // sender goes) and joins it. The event receiver stays with the caller.
    EventReceiver run_backend(const std::vector<BackendCommand>& commands) {
        auto backend = start_backend(settings_, LibraryLocation{client_, {}}, std::nullopt);
        EXPECT_TRUE(backend.ok()) << backend.error().text();
        for (const auto& command : commands) send_command(backend->handles, command);
        // Replacing the sender drops the last one. The worker still finishes what is queued and
        // then leaves its loop; without this line the join below would wait forever.
        backend->handles.commands = CommandSender{};
        backend->threads.worker.join();
        // The receiver is moved out before `backend` is destroyed, so the events survive it. The
        // live thread is stopped and joined on the way out; the worker has been joined already.
        return std::move(backend->handles.events);
    }

    // Members are destroyed in reverse order, so the server goes before the directory that holds
    // its data.
    harness::ScratchDir dir_;
    harness::DevServer server_;
    fs::path client_;
    SettingsHandle settings_;
};

// The expected lines are the complete output in the order of sending; an extra event fails the
// case as well. The list must not be empty, because its first line names the case in a failure
// message.
struct CommandCase {
    BackendCommand command;
    std::vector<std::string> events;
};

TEST_F(WorkerAgainstDevServer, AdministrativeCommandsReportTheirOutcome) {
    // The request carries no slug; the expected "gamma" comes back from the server.
    PlaytestSettings gamma;
    gamma.name = "Gamma";
    gamma.roles = {"Administrator"};
    gamma.sources = {LocalSource{"alpha", "", false, false}};
    gamma.command_line = "game.sh";
    DiscordSettings discord;
    discord.bindings = {RoleBinding{"Guest", 100, 201}};
    // The cases share one server and run in order, so each sees what the earlier ones left: alpha
    // goes to Pending and is opened again before it is rebuilt, and member 1 is banned, then
    // unbanned.
    const std::vector<CommandCase> cases = {
        {command::SavePlaytest{SavePlaytestRequest{std::nullopt, gamma}},
         {"Notice: Saved playtest (gamma); rebuilding", "PlaytestSaved: gamma"}},
        {command::SetState{"alpha", PlaytestState::Pending}, {"Notice: alpha is now Pending"}},
        {command::SetState{"alpha", PlaytestState::Open}, {"Notice: alpha is now Open"}},
        {command::Rebuild{"alpha"}, {"Notice: Rebuilding alpha"}},
        {command::FetchReleases{}, {"Releases: 7 v0.7 Build 7"}},
        {command::FetchAssets{7}, {"Assets 7: 70 game.zip 4"}},
        {command::FetchFiles{"alpha"}, {"Files alpha: game.sh readme.txt"}},
        {command::SetBanned{1, true}, {"Notice: Banned 1"}},
        {command::SetBanned{1, false}, {"Notice: Unbanned 1"}},
        {command::RevokeSession{4}, {"Notice: Revoked the session of 4"}},
        {command::SaveDiscord{discord}, {"Notice: Discord settings saved"}},
        {command::RefreshRoles{}, {"Notice: Checking every member's Played / Not Played role…"}},
        {command::FetchRoles{100}, {"Roles 100: 201 Tester, 202 Dev"}},
        {command::FetchChannels{100}, {"Channels 100: 301 general, 302 news"}},
    };
    // The server lets only administrators make these changes, so the fixture's guest token is
    // replaced.
    set_token("admin-token");
    for (const auto& c : cases) {
        EXPECT_THAT(describe_all(run_one(c.command)), ElementsAreArray(c.events)) << c.events.front();
    }
}

TEST_F(WorkerAgainstDevServer, FailedCommandsSayWhatFailed) {
    const std::string refused = "403 Forbidden: administrators only";
    // A failed fetch of files, roles or channels first sends an empty list and then the reason, so
    // an older list does not stay on screen. A failed file list is a status line; the other
    // refused commands send an Error.
    const std::vector<CommandCase> cases = {
        {command::SavePlaytest{}, {"Error: Save failed: " + refused}},
        {command::SetState{"alpha", PlaytestState::Closed}, {"Error: Changing state failed: " + refused}},
        {command::Rebuild{"alpha"}, {"Error: Rebuild failed: " + refused}},
        {command::FetchReleases{}, {"Error: Fetching releases failed: " + refused}},
        {command::FetchAssets{7}, {"Error: Fetching assets failed: " + refused}},
        {command::FetchFiles{"nope"}, {"Files nope: (none)", "Status: File list unavailable: 404 Not Found: unknown playtest"}},
        {command::SetBanned{1, true}, {"Error: Ban change failed: " + refused}},
        {command::SetBanned{1, false}, {"Error: Ban change failed: " + refused}},
        {command::RevokeSession{1}, {"Error: Revoke failed: " + refused}},
        {command::SaveDiscord{}, {"Error: Saving the Discord settings failed: " + refused}},
        {command::RefreshRoles{}, {"Error: Refresh failed: " + refused}},
        {command::FetchRoles{100}, {"Roles 100: (none)", "Error: Fetching the roles failed: " + refused}},
        {command::FetchChannels{100}, {"Channels 100: (none)", "Error: Fetching the channels failed: " + refused}},
        // The server has no client download.
        {command::SelfUpdate{},
         {"Busy: true", "Status: Downloading update…",
          "Status: Update failed: 404 Not Found: no client download on this server",
          "UpdateFailed: 404 Not Found: no client download on this server", "Busy: false"}},
    };
    // A token without administrator rights, so the server itself refuses and its own text must
    // reach the event.
    set_token("dev-token");
    for (const auto& c : cases) {
        EXPECT_THAT(describe_all(run_one(c.command)), ElementsAreArray(c.events)) << c.events.front();
    }
    // The eight are SavePlaytest, SetState, Rebuild, two SetBanned, RevokeSession, SaveDiscord and
    // RefreshRoles. The fetches are not POSTs. A ninth entry would mean that a refused request was
    // sent again.
    EXPECT_EQ(targets_of("POST").size(), 8u) << "every administrative POST is made once";
}

TEST_F(WorkerAgainstDevServer, ReplyThatIsNotTheRecordFailsWithItsUrl) {
    // The answer is a 200 with an object where the client expects a list, so the request succeeds
    // and the failure comes from decoding, in success_events.
    control({{"cmd", "reply"}, {"path", "/api/admin/discord/guilds/100/roles"}, {"status", 200}, {"body", "{\"id\":1}"}});
    set_token("admin-token");
    const auto lines = describe_all(run_one(command::FetchRoles{100}));
    // Stops the test here, because the lines below index both entries.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Roles 100: (none)");
    // Only the beginning is compared; what follows the address is the decoder's own wording.
    EXPECT_THAT(lines[1], StartsWith("Error: Fetching the roles failed: decoding the response from " + server_.url +
                                     "/api/admin/discord/guilds/100/roles: "));
}

TEST_F(WorkerAgainstDevServer, SyncsRunOneAfterTheOther) {
    // Both commands are queued while the worker may already be running the first, so an overlap
    // would show in the order of the events.
    EventReceiver events = run_backend({command::Sync{"alpha"}, command::Sync{"alpha"}});
    const auto all = describe_all(events.drain());
    std::vector<std::string> own;
    for (const auto& line : all) {
        // Keeps the events that mark the outline of a job. Progress lines stay in `all`, where the
        // check further down needs them.
        if (!from_sync_engine(line)) own.push_back(line);
    }
    // The library is sent before the first command and after every sync that changed it.
    EXPECT_THAT(own, ElementsAre("Library: (none)", "PlaytestFolder: (default) usable", "Busy: true", "Files alpha: game.sh readme.txt", "Synced: Alpha",
                                 "Library: alpha", "Busy: false", "Busy: true", "Files alpha: game.sh readme.txt",
                                 "Synced: Alpha", "Library: alpha", "Busy: false"));
    // The second sync's first progress line comes after the first one's end.
    const auto first_end = std::find(all.begin(), all.end(), "Busy: false");
    // The search starts at the end of the first sync, so it can find only a fetch that came later.
    // If there were no "Busy: false" at all, the result would be all.end() and the check below
    // would fail.
    const auto second_fetch = std::find(first_end, all.end(), "Status: Fetching manifest…");
    EXPECT_NE(second_fetch, all.end());
    // Exactly one manifest fetch before the first end: the second sync did not begin early.
    EXPECT_EQ(std::count(all.begin(), first_end, "Status: Fetching manifest…"), 1);

    // Read without the lock, as run_backend has joined both threads by now.
    EXPECT_EQ(settings_->value.synced_playtest, "Alpha");
    // The name must also have reached the file on disk, not just the shared record.
    auto saved = load_settings(client_ / "client.ini");
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    EXPECT_EQ(saved->synced_playtest, "Alpha");
    EXPECT_EQ(harness::read_file(client_ / "playtests" / "alpha" / "readme.txt"), "read me");
}

TEST_F(WorkerAgainstDevServer, FailedSyncIsReportedTwiceAndTheWorkerGoesOn) {
    // The second command is there to show that a failure does not end the loop; the guest token
    // makes it fail too, with one Error and no Busy events.
    EventReceiver events = run_backend({command::Sync{"nope"}, command::Rebuild{"alpha"}});
    const std::string failed = "Sync failed: 404 Not Found: unknown playtest";
    EXPECT_THAT(worker_lines(events.drain()), ElementsAre("Library: (none)", "PlaytestFolder: (default) usable", "Busy: true", "Status: " + failed, "Error: " + failed,
                                                          "Busy: false", "Error: Rebuild failed: 403 Forbidden: administrators only"));
    // A playtest's name is remembered only after a sync that worked.
    EXPECT_EQ(settings_->value.synced_playtest, "");
}

TEST_F(WorkerAgainstDevServer, StartWhoseSyncFailsNeverLaunches) {
    // The playtest is known and its game file is listed, but downloading that file fails with a
    // 500, so Start breaks off in its sync half.
    control({{"cmd", "file_fault"}, {"path", "game.sh"}, {"status", 500}, {"body", "disk on fire"}});
    EventReceiver events = run_backend({command::Start{"alpha"}});
    const auto lines = describe_all(events.drain());
    std::vector<std::string> own;
    for (const auto& line : lines) {
        if (!from_sync_engine(line)) own.push_back(line);
    }
    // Checked before indexing. The printed lines include the progress, which tells how far the
    // sync got.
    ASSERT_EQ(own.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(own[0], "Library: (none)");
    EXPECT_EQ(own[1], "PlaytestFolder: (default) usable");
    EXPECT_EQ(own[2], "Busy: true");
    // The text between the prefix and the server's answer is not fixed here, so the two parts are
    // checked separately.
    EXPECT_THAT(own[3], StartsWith("Status: Start failed: "));
    EXPECT_THAT(own[3], HasSubstr("500 Internal Server Error: disk on fire"));
    // Cuts "Status: " off the previous line and puts "Error: " in front: the error must repeat the
    // status text word for word.
    EXPECT_EQ(own[4], "Error: " + own[3].substr(std::string("Status: ").size()));
    EXPECT_EQ(own[5], "Busy: false");
    // A successful launch posts to the playtest's "started" address, so an empty POST log shows
    // the game was never launched.
    EXPECT_TRUE(targets_of("POST").empty()) << "no launch was reported";
}

TEST_F(WorkerAgainstDevServer, StartWhoseLaunchFailsSaysWhy) {
    // The sync half succeeds and the launch half fails, yet no Synced line appears: run_start gets
    // one result for both halves and sends Synced only when both worked.
    EventReceiver events = run_backend({command::Start{"blank"}});
    EXPECT_THAT(worker_lines(events.drain()),
                ElementsAre("Library: (none)", "PlaytestFolder: (default) usable", "Busy: true", "Status: Start failed: playtest has no command line configured",
                            "Error: Start failed: playtest has no command line configured", "Busy: false"));
    EXPECT_TRUE(targets_of("POST").empty());
}

TEST_F(WorkerAgainstDevServer, DroppingTheBackendFinishesQueuedCommandsAndJoins) {
    {
        auto backend = start_backend(settings_, LibraryLocation{client_, {}}, std::nullopt);
        ASSERT_TRUE(backend.ok()) << backend.error().text();
        send_command(backend->handles, command::Sync{"alpha"});
        send_command(backend->handles, command::Rebuild{"alpha"});
    }  // the handles go first, then the join waits for both commands; their events are dropped
    // The rebuild is refused for the guest token, but its entry in the log proves that the second
    // queued command ran before the join ended.
    EXPECT_THAT(targets_of("POST"), ElementsAre("/api/admin/playtests/alpha/rebuild"));
    // The file on disk proves the same for the first command, since its events are gone with the
    // backend.
    EXPECT_EQ(harness::read_file(client_ / "playtests" / "alpha" / "readme.txt"), "read me");
}

TEST_F(WorkerAgainstDevServer, StartLaunchesTheSyncedGameAsNew001) {
    {
        std::lock_guard lock(settings_->mutex);
        // These two values must come back as -width and -height in the launched command line.
        settings_->value.width = 800;
        settings_->value.height = 600;
    }
    EventReceiver events = run_backend({command::Start{"alpha"}});
    // Kept in a variable for the whole test, because the GameStarted event inside it owns the
    // process that is waited on below.
    std::vector<BackendEvent> received = events.drain();
    EXPECT_THAT(worker_lines(received), ElementsAre("Library: (none)", "PlaytestFolder: (default) usable", "Busy: true", "Synced: Alpha",
                                                    "Status: Playtest started: Alpha",
                                                    "GameStarted: alpha Alpha game.sh stamped", "Library: alpha",
                                                    "Busy: false"));
    auto game = std::find_if(received.begin(), received.end(),
                             [](const BackendEvent& e) { return std::holds_alternative<event::GameStarted>(e); });
    ASSERT_NE(game, received.end());
    GameProcess& process = std::get<event::GameStarted>(*game).game.process;
    // The worker's end does not mean the game's end: the process runs on by itself, so both its
    // exit and the end of its output are awaited before the console is read.
    ASSERT_TRUE(wait_for_game_end(process, std::chrono::seconds(10)));
    ASSERT_TRUE(wait_for_output_end(process, std::chrono::seconds(10)));
    EXPECT_EQ(game_exit_code(process), 0u);

    // The console text can be split over two drains, since the game may still have been printing
    // during the first one. Joining them in this order keeps the lines in sequence.
    std::string console;
    for (auto& e : received) {
        if (const auto* line = std::get_if<event::ConsoleLine>(&e)) console += line->text;
    }
    for (auto& e : events.drain()) {
        if (const auto* line = std::get_if<event::ConsoleLine>(&e)) console += line->text;
    }
    // The first two lines come from the launch, the third from the script. It repeats the
    // arguments without the program's name, since $* leaves that out.
    EXPECT_EQ(console,
              "==== Starting Alpha ====\n"
              "> game.sh -width 800 -height 600 -name New001\n"
              "args: -width 800 -height 600 -name New001\n");
    // Exactly one POST, the report of the launch, and it names the playtest by its slug.
    EXPECT_THAT(targets_of("POST"), ElementsAre("/api/playtests/alpha/started"));
    EXPECT_EQ(settings_->value.synced_playtest, "Alpha");
}

}  // namespace
}  // namespace brenmoor
