// Self-update against the real dev server: the download with and without a declared length, the
// checksum header's failures, and the whole update of a stand-in client run from a scratch folder,
// which downloads a new copy of itself, swaps it in and restarts with the same arguments.
#include "worker/self_update.hpp"
#include "worker/worker.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"
#include "lib/blake3_hash.hpp"
#include "lib/files.hpp"
#include "messages/channel.hpp"
#include "testing/ed25519_signing.hpp"
#include "testing/raw_http_server_posix.hpp"

// POSIX asks the program to declare this variable itself; run_in copies the test's environment
// from it.
extern char** environ;

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::Json;
using ::testing::EndsWith;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

std::string upper(std::string text) {
    // The lambda takes an unsigned char because std::toupper is undefined for negative values
    // other than EOF. In a hexadecimal hash only the letters change.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Bytes that differ from one MiB to the next, so a misplaced piece shows in the hash.
std::string client_bytes(std::uint64_t size) {
    std::string bytes(size, '\0');
    // `i * 7` alone repeats every 256 bytes, so every MiB would look the same. Adding the MiB's
    // index shifts each one: the first starts with byte 0, the second with byte 1.
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / kMiB) & 0xff);
    return bytes;
}

std::vector<std::string> status_lines(std::vector<BackendEvent> events) {
    std::vector<std::string> lines;
    for (const auto& e : events) {
        // Other kinds of event are skipped, so the counts in the tests are counts of status lines
        // alone, in the order they were sent.
        if (const auto* status = std::get_if<event::Status>(&e)) lines.push_back(status->text);
    }
    return lines;
}

// Gives each test its own scratch folder, server, HTTP context and event channel. A test that uses
// the dev server calls serve first, since it fills in `server_` and `http_`; fault and download
// depend on them.
class SelfUpdateDownload : public ::testing::Test {
protected:
    // Serves `client` as the client download (none when empty).
    void serve(const std::string& client) {
        const fs::path data = dir_.path / "data";
        ASSERT_TRUE(harness::write_state(data, harness::minimal_records()).ok());
        harness::DevServerOptions options;
        options.data_dir = data;
        if (!client.empty()) {
            ASSERT_TRUE(harness::write_file(data, "client-download", client).ok());
            options.client_download = data / "client-download";
        }
        auto server = harness::start_devserver(options);
        ASSERT_TRUE(server.ok()) << server.error().text();
        // Held by the fixture because fault and the downloads use the server after this function
        // has returned.
        server_ = std::move(*server);
        auto settings = std::make_shared<SharedSettings>();
        settings->value.path = dir_.path / "client.ini";
        settings->value.server_url = server_.url;
        auto http = make_http_context(settings);
        ASSERT_TRUE(http.ok()) << http.error().text();
        http_ = std::move(*http);
    }

    // An ASSERT leaves only the function it stands in. Callers therefore wrap this and serve in
    // ASSERT_NO_FATAL_FAILURE, which ends the test as well.
    void fault(const Json& command) {
        auto answer = harness::fault(server_, command);
        ASSERT_TRUE(answer.ok()) << answer.error().text();
        ASSERT_EQ((*answer)["ok"], true) << answer->dump();
    }

    // The running executable: a file with execute permission in a folder of its own.
    UpdatePaths make_running(const std::string& folder) {
        const fs::path running = dir_.path / folder / "brenmoor";
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(harness::write_file(running.parent_path(), "brenmoor", "current build").ok());
        // This is mode 0750, which differs from the 0755 that running_permissions falls back to. A
        // new file with the same mode therefore shows that the bits were really read from the
        // running one.
        fs::permissions(running, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        return update_paths(running);
    }

    // Status lines go into the channel, and the test reads them afterwards with
    // `receiver_.drain()`.
    Result<std::uint64_t> download(const UpdatePaths& paths) { return download_update(http_, status_report_to(sender_), paths); }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the server
    // whose data lies in it.
    harness::ScratchDir dir_ = harness::make_temp_dir("self-update");
    harness::DevServer server_;
    HttpContext http_;
    EventSender sender_;
    EventReceiver receiver_;

    void SetUp() override {
        // The bindings are new local names, so both ends have to be moved into the members to
        // outlive this function.
        auto [sender, receiver] = make_channel<BackendEvent>();
        sender_ = std::move(sender);
        receiver_ = std::move(receiver);
    }
};

TEST_F(SelfUpdateDownload, TenMibWithALengthReportFirstChunkAndEachWholeMib) {
    const std::string client = client_bytes(10 * kMiB);
    ASSERT_NO_FATAL_FAILURE(serve(client));
    const UpdatePaths paths = make_running("app");
    auto done = download(paths);
    ASSERT_TRUE(done.ok()) << done.error().text();
    EXPECT_EQ(*done, 10 * kMiB);

    const auto lines = status_lines(receiver_.drain());
    // One line for the first chunk, at 0 whole MiB, and one for each count from 1 to 10. This
    // holds only while chunks are smaller than a MiB; a larger one would skip a count.
    ASSERT_EQ(lines.size(), 11u) << ::testing::PrintToString(lines);
    EXPECT_THAT(lines, Each(EndsWith(" / 10.0 MiB")));
    EXPECT_THAT(lines.front(), Not(HasSubstr("MiB /")));  // the first chunk is less than a MiB
    // The chunk that reaches the first MiB may end a little past it; the single decimal hides
    // that.
    EXPECT_EQ(lines[1], "Downloading update — 1.0 MiB / 10.0 MiB");
    EXPECT_EQ(lines.back(), "Downloading update — 10.0 MiB / 10.0 MiB");

    EXPECT_EQ(harness::read_file(paths.fresh), client);
    // A finished download leaves nothing under its partial name.
    EXPECT_FALSE(fs::exists(paths.download));
    EXPECT_EQ(fs::status(paths.fresh).permissions(), fs::status(paths.running).permissions());
    // Downloading swaps nothing: the running file changes only in swap_in_update.
    EXPECT_EQ(harness::read_file(paths.running), "current build");
}

TEST_F(SelfUpdateDownload, WithoutADeclaredLengthOnlyTheDoneSizeIsReported) {
    // The five extra bytes end the file just past a whole MiB, so the last line is not simply sent
    // at the end of the file.
    const std::string client = client_bytes(3 * kMiB + 5);
    ASSERT_NO_FATAL_FAILURE(serve(client));
    // A chunked response carries no Content-Length, so the progress has no total and its lines
    // leave out the " / " part.
    ASSERT_NO_FATAL_FAILURE(fault({{"cmd", "file_fault"}, {"path", std::string(api::kClientDownload)}, {"chunked", true}}));
    const UpdatePaths paths = make_running("app");
    // A new file left by an earlier attempt is replaced.
    ASSERT_TRUE(harness::write_file(paths.fresh.parent_path(), "brenmoor.new", "earlier").ok());
    auto done = download(paths);
    ASSERT_TRUE(done.ok()) << done.error().text();

    const auto lines = status_lines(receiver_.drain());
    // The first chunk and the counts 1, 2 and 3 give four lines. The last five bytes do not move
    // the whole count, so they give none.
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    for (const auto& line : lines) EXPECT_THAT(line, Not(HasSubstr(" / "))) << line;
    EXPECT_EQ(lines[1], "Downloading update — 1.0 MiB");
    EXPECT_EQ(lines.back(), "Downloading update — 3.0 MiB");
    EXPECT_EQ(harness::read_file(paths.fresh), client);
}

TEST_F(SelfUpdateDownload, FailuresLeaveNoNewExecutable) {
    // Nineteen bytes long, so the transfer cut after five stops well before the end.
    const std::string client = "#!/bin/sh\necho new\n";
    struct Case {
        const char* what;
        Json fault;                 // null: the download as served
        std::string error;          // the whole error text; empty: only that it failed
        bool folder_made;           // the new file's folder (missing before) exists afterwards
        bool download_left;
    };
    // The right hash in the wrong case. The comparison is exact, so it fails only after the body
    // has arrived, unlike the next two cases, which end at the head.
    const Json headers_upper = {{"x-blake3", upper(hash_bytes(client))}};
    const Case cases[] = {
        {"checksum in upper case",
         {{"cmd", "reply"}, {"path", std::string(api::kClientDownload)}, {"status", 200}, {"headers", headers_upper}, {"body", client}},
         "", true, false},
        {"no checksum header",
         {{"cmd", "reply"}, {"path", std::string(api::kClientDownload)}, {"status", 200}, {"headers", Json::object()}, {"body", client}},
         "the server sent no checksum with the client download", false, false},
        {"a rejection",
         {{"cmd", "reply"}, {"path", std::string(api::kClientDownload)}, {"status", 404}, {"headers", Json::object()}, {"body", "gone"}},
         "404 Not Found: gone", false, false},
        {"a transfer cut short",
         {{"cmd", "file_fault"}, {"path", std::string(api::kClientDownload)}, {"truncate_after", 5}},
         "", true, true},
    };
    ASSERT_NO_FATAL_FAILURE(serve(client));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case set up, so that it cannot answer this case's request.
        ASSERT_NO_FATAL_FAILURE(fault({{"cmd", "clear_faults"}}));
        ASSERT_NO_FATAL_FAILURE(fault(c.fault));
        const fs::path folder = dir_.path / c.what;
        // The case's description doubles as a folder name, so every case has a running file of its
        // own.
        UpdatePaths paths = make_running(c.what);
        // The download goes to a folder of its own that does not exist yet.
        paths.download = folder / "sub" / "brenmoor.new.ptdl";
        // `fresh` decides which folder gets created, so both paths must point into "sub" for the
        // check on that folder to mean anything.
        paths.fresh = folder / "sub" / "brenmoor.new";
        auto done = download(paths);
        ASSERT_FALSE(done.ok());
        if (!c.error.empty()) {
            EXPECT_EQ(done.error().text(), c.error);
        }
        // The folder is made only after the checksum header was accepted. It is therefore there
        // after a mismatch or a cut transfer, but not after a missing header or a 404.
        EXPECT_EQ(fs::exists(folder / "sub"), c.folder_made);
        // Only the cut transfer keeps its partial file; after a mismatch the complete but wrong
        // file is removed.
        EXPECT_EQ(fs::exists(paths.download), c.download_left);
        EXPECT_FALSE(fs::exists(paths.fresh));
        EXPECT_EQ(harness::read_file(paths.running), "current build");
        // Throws away this case's status lines, so they do not pile up in the shared channel.
        receiver_.drain();
    }
}

// A status line only libcurl reads rightly still delivers the head: the checksum is looked for,
// and its absence refuses the update before anything is written.
TEST_F(SelfUpdateDownload, AnOddStatusLineStillHasItsChecksumChecked) {
    const std::string client = "#!/bin/sh\necho odd\n";
    // The lower-case protocol name and the two spaces make the status line odd. Content-Length is
    // counted from the body, so the transfer itself is complete and only the head is unusual.
    const std::string head = "http/1.1  200 OK\r\nContent-Length: " + std::to_string(client.size()) + "\r\n";
    for (const bool with_checksum : {false, true}) {
        SCOPED_TRACE(with_checksum);
        // The header is added only in the second round, and the empty line that ends the head
        // follows in both, so the rounds differ in nothing but the checksum.
        testing_support::RawHttpServer raw(head + (with_checksum ? "x-blake3: " + hash_bytes(client) + "\r\n" : "") +
                                           "\r\n" + client);
        // This test never calls serve, so it builds its own context for the raw server and leaves
        // the fixture's `http_` unused.
        auto settings = std::make_shared<SharedSettings>();
        settings->value.server_url = raw.url();
        auto http = make_http_context(settings);
        ASSERT_TRUE(http.ok());
        const UpdatePaths paths = make_running(with_checksum ? "odd-with" : "odd-without");
        auto done = download_update(*http, status_report_to(sender_), paths);
        if (with_checksum) {
            ASSERT_TRUE(done.ok()) << done.error().text();
            EXPECT_EQ(harness::read_file(paths.fresh), client);
            // The odd head changes nothing about the rest: the new file still gets the running
            // executable's mode.
            EXPECT_EQ(fs::status(paths.fresh).permissions(), fs::status(paths.running).permissions());
        } else {
            ASSERT_FALSE(done.ok());
            EXPECT_EQ(done.error().text(), "the server sent no checksum with the client download");
            EXPECT_FALSE(fs::exists(paths.fresh));
            // Neither the final nor the partial name exists, which shows that the refusal came
            // before any file was opened.
            EXPECT_FALSE(fs::exists(paths.download));
        }
    }
}

TEST_F(SelfUpdateDownload, UpperCaseChecksumIsAMismatchEvenForTheRightBytes) {
    // Fixed replies carry text only.
    const std::string client = "#!/bin/sh\necho next build\n";
    ASSERT_NO_FATAL_FAILURE(serve(client));
    const std::string hash = hash_bytes(client);
    // Header names do not depend on case in HTTP, so "X-Blake3" is found as "x-blake3". Only the
    // case of the value is left to cause the failure.
    ASSERT_NO_FATAL_FAILURE(fault({{"cmd", "reply"},
                                   {"path", std::string(api::kClientDownload)},
                                   {"status", 200},
                                   {"headers", {{"X-Blake3", upper(hash)}}},
                                   {"body", client}}));
    const UpdatePaths paths = make_running("app");
    auto done = download(paths);
    ASSERT_FALSE(done.ok());
    // The message names the final file, not the partial one, and shows the expected text as the
    // header had it beside the computed hash in lower case.
    EXPECT_EQ(done.error().text(),
              "hash mismatch for " + path_text(paths.fresh) + ": expected " + upper(hash) + ", got " + hash);
}

// Only failures can be tried here: a start that works ends the test program.
TEST(RestartAs, ExecutableThatCannotStartIsReported) {
    harness::ScratchDir dir = harness::make_temp_dir("self-update-restart");
    ASSERT_TRUE(harness::write_file(dir.path, "not-executable", "#!/bin/sh\n").ok());
    // The first name is never written. The second exists but has no execute permission, so the two
    // failures come from different causes and must keep their own system texts.
    const std::pair<const char*, const char*> cases[] = {
        {"missing", "starting the updated executable: No such file or directory"},
        {"not-executable", "starting the updated executable: Permission denied"},
    };
    for (const auto& [name, error] : cases) {
        const Status started = restart_as(dir.path / name);
        // Reaching this line is part of the check, as restart_as returns only when the start
        // failed.
        ASSERT_FALSE(started.ok()) << name;
        EXPECT_EQ(started.error().text(), error);
    }
}

// ---- The whole update, run by a stand-in client ----

struct Exit {
    // False when the program could not be started or waited for, or did not end by a normal exit;
    // `status` means something only when this is true.
    bool ok = false;
    int status = -1;
};

// Runs `program` with `arguments` in `folder`, with one more environment variable, and waits.
Exit run_in(const fs::path& folder, const fs::path& program, const std::vector<std::string>& arguments,
            const std::string& extra_variable) {
    // `argv` and `envp` hold bare pointers into these strings. Each list of strings must be
    // complete before its pointers are taken, because a growing vector would move them, and must
    // live until the spawn. Both pointer lists end with a null.
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The extra variable goes first, so a lookup that takes the first match finds it before an
    // inherited one of the same name.
    std::vector<std::string> variables{extra_variable};
    for (char** v = environ; *v != nullptr; ++v) variables.emplace_back(*v);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the child changes its folder; the test program stays where it is. The probe writes
    // "probe-runs.txt" to its working directory, so this puts the record beside the executable.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    // Freed before the result is looked at, so the early return below does not leak it.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    int status = 0;
    // A program killed by a signal has no exit code, so it is reported as not ok.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return {};
    return {true, WEXITSTATUS(status)};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        // A last line without a newline still counts. "a\nb\n" and "a\nb" both give two lines,
        // empty text gives none, and an empty line in the middle is kept.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The lines of probe-runs.txt in `app` once the restarted probe, which is not our child, has
// written its own (or after 20 seconds, whatever is there).
std::vector<std::string> runs_of_both_starts(const fs::path& app) {
    std::vector<std::string> runs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads the whole file again on every round; a missing second line only means that the
    // restarted probe has not got that far. The steady clock keeps the limit independent of
    // changes to the system time.
    while ((runs = lines_of(harness::read_file(app / "probe-runs.txt"))).size() < 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After the time limit this may hold fewer than two lines; the caller's check of the count
    // then fails.
    return runs;
}

TEST(SelfUpdateEndToEnd, NewExecutableIsVerifiedSwappedInAndStartedWithTheSameArguments) {
    harness::ScratchDir dir = harness::make_temp_dir("self-update-e2e");
    const fs::path data = dir.path / "data";
    const fs::path app = dir.path / "app";
    const auto probe = read_whole_file(BRENMOOR_UPDATE_PROBE_PATH);
    ASSERT_TRUE(probe.ok()) << probe.error().text();
    // The update is the same program with a few bytes more at its end, so the files differ.
    const std::string update = *probe + "\nnext build\n";
    ASSERT_TRUE(harness::write_state(data, harness::minimal_records()).ok());
    ASSERT_TRUE(harness::write_file(data, "client-download", update).ok());
    ASSERT_TRUE(harness::write_file(app, "brenmoor", *probe).ok());
    // The mode matters twice: the first start needs the execute bit, and the downloaded copy takes
    // its own mode from this file.
    fs::permissions(app / "brenmoor", fs::perms::owner_all);
    // Left by an earlier failed install: the first start removes it.
    ASSERT_TRUE(harness::write_file(app, "brenmoor.new", "stale").ok());

    harness::DevServerOptions options;
    options.data_dir = data;
    options.client_download = data / "client-download";
    auto server = harness::start_devserver(options);
    ASSERT_TRUE(server.ok()) << server.error().text();

    // A space, an empty argument and non-ASCII letters would be split, lost or garbled if the
    // restart joined the arguments into one string without care.
    const std::vector<std::string> arguments{server->url, "two words", "", "ünï", "--flag=1"};
    const Exit first = run_in(app, app / "brenmoor", arguments, "BRENMOOR_PROBE_MARK=kept");
    ASSERT_TRUE(first.ok);
    // A start that updates ends with 0 only through restart_as, after the new copy was started; a
    // failed update ends with 1.
    EXPECT_EQ(first.status, 0) << harness::read_file(app / "probe-runs.txt");

    const std::vector<std::string> runs = runs_of_both_starts(app);
    const std::string args = "args: [" + server->url + "] [two words] [] [ünï] [--flag=1] mark: kept";
    // Fatal, because the checks below index both lines.
    ASSERT_EQ(runs.size(), 2u);
    // The probe lists the folder before it writes its record, so "probe-runs.txt" is missing from
    // the first line. The names are sorted, which makes the text predictable.
    EXPECT_EQ(runs[0], args + " before: brenmoor brenmoor.new after: brenmoor");
    // Same arguments, folder and environment; the previous executable waited beside it as
    // brenmoor.old until this start removed it.
    EXPECT_EQ(runs[1], args + " before: brenmoor brenmoor.old probe-runs.txt after: brenmoor probe-runs.txt");
    EXPECT_EQ(harness::read_file(app / "brenmoor"), update);

    auto log = harness::request_log(*server);
    ASSERT_TRUE(log.ok());
    // A single request shows two things: without a key no signature is asked for, and the
    // restarted copy does not download again.
    ASSERT_EQ(log->size(), 1u) << log->dump();
    EXPECT_EQ((*log)[0]["method"], "GET");
    EXPECT_EQ((*log)[0]["target"], "/download/brenmoor");
}

// A client built with the team's key, through the worker's job as the window runs it: without a
// signature nothing changes; with the team's signature the update is installed and started.
TEST(SelfUpdateEndToEnd, AKeyedClientInstallsOnlyASignedUpdate) {
    harness::ScratchDir dir = harness::make_temp_dir("self-update-signed");
    const fs::path data = dir.path / "data";
    const fs::path app = dir.path / "app";
    const auto probe = read_whole_file(BRENMOOR_UPDATE_PROBE_PATH);
    ASSERT_TRUE(probe.ok()) << probe.error().text();
    // Bytes added after the end of an executable are ignored when it is loaded, so the program
    // runs as before while its hash differs.
    const std::string update = *probe + "\nsigned build\n";
    const testing_support::SigningKey team = testing_support::make_signing_key();
    ASSERT_TRUE(harness::write_state(data, harness::minimal_records()).ok());
    ASSERT_TRUE(harness::write_file(data, "client-download", update).ok());
    // The probe is given only the public half; the private half stays in the test, which signs
    // with it further down.
    ASSERT_TRUE(harness::write_file(dir.path, "team.pem", team.public_pem).ok());
    ASSERT_TRUE(harness::write_file(app, "brenmoor", *probe).ok());
    fs::permissions(app / "brenmoor", fs::perms::owner_all);
    harness::DevServerOptions options;
    options.data_dir = data;
    options.client_download = data / "client-download";
    auto server = harness::start_devserver(options);
    ASSERT_TRUE(server.ok()) << server.error().text();
    const std::string key_variable = "BRENMOOR_PROBE_KEY=" + (dir.path / "team.pem").string();

    // There is no statement on the server yet, so the download itself succeeds and the update is
    // refused at the signature step.
    const Exit unsigned_run = run_in(app, app / "brenmoor", {server->url}, key_variable);
    ASSERT_TRUE(unsigned_run.ok);
    EXPECT_EQ(unsigned_run.status, 1) << "the update was refused";
    EXPECT_EQ(harness::read_file(app / "brenmoor"), *probe);
    // check_signed_download removed the verified but unsigned file, so a later step cannot find
    // it.
    EXPECT_FALSE(fs::exists(app / "brenmoor.new"));

    // The probe updates only when this record is missing. If it stayed, the next run would end
    // with 0 at once, without downloading anything.
    fs::remove(app / "probe-runs.txt");
    ASSERT_TRUE(harness::write_file(data, "client-download.sig", testing_support::sign_release(team.private_pem, update)).ok());
    const Exit signed_run = run_in(app, app / "brenmoor", {server->url}, key_variable);
    ASSERT_TRUE(signed_run.ok);
    // A start that skips the update also ends with 0, so this alone proves little; the two
    // recorded runs and the replaced file below show that the update took place.
    EXPECT_EQ(signed_run.status, 0);
    const std::vector<std::string> runs = runs_of_both_starts(app);
    EXPECT_EQ(runs.size(), 2u) << "the signed update restarted the client";
    EXPECT_EQ(harness::read_file(app / "brenmoor"), update);
}

}  // namespace
}  // namespace brenmoor
