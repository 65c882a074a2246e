// The server's shared state and its protocol handlers, independent of the network code:
// HTTP requests come in as HttpRequest and leave as a Reply; live sockets register as LiveConn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "builder.hpp"
#include "faults.hpp"
#include "lib/json.hpp"
#include "options.hpp"
#include "state.hpp"

namespace brenmoor::devserver {

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query as sent
    Headers headers;     // names lower-cased
    std::string body;
    std::string peer_ip;

    // The first value of a header (lower-case name); none when absent.
    std::optional<std::string_view> header(std::string_view lower_name) const;
};

struct TextReply {
    unsigned status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    Headers headers;
};

// A canned reply as it is sent: its own headers only, no content type of the server's.
TextReply canned_text_reply(const CannedReply& reply);

// A file streamed from disk in chunks. `fault_key` names it for file faults.
struct FileReply {
    std::filesystem::path file;
    std::string fault_key;
    Headers headers;
    bool chunk_index = false;  // a content object that is a chunk index: counted as one
};

using Reply = std::variant<TextReply, FileReply>;

// One open WebSocket. `send` and `close` queue a frame and return at once; both are safe to
// call from any thread, also after the socket has gone.
struct LiveConn {
    std::uint64_t id = 0;
    std::uint64_t discord_id = 0;  // 0 on a login wait
    std::string poll_key;          // set on a login wait
    std::function<void(std::string)> send;
    std::function<void(std::uint16_t code, std::string reason)> close;
    // Fault mode: the text frame's first half, a pause of stall_ms, then the rest.
    std::function<void(std::string, std::uint32_t stall_ms)> send_stalled;
};

struct PendingLogin {
    std::uint64_t created = 0;              // unix time
    std::optional<LoginResult> result;      // set once the browser decided
};

// One playtest's builds: the newest finished one is served while the next one runs.
struct BuildSlot {
    std::optional<PlaytestBuild> current;
    std::filesystem::path current_dir;      // work folder of `current`
    std::optional<PlaytestProgress> progress;
    bool running = false;
    bool again = false;                     // another build was asked for meanwhile
    std::uint64_t generation = 0;
};

// A client download and its BLAKE3, computed again whenever the file's size or modification
// time changes: a client replaced while the server runs is announced with its own hash.
struct DownloadHash {
    std::mutex mutex;  // taken alone, never with Server::mutex
    std::filesystem::path file;  // empty: no such download
    std::uint64_t size = 0;
    std::filesystem::file_time_type mtime{};
    std::string blake3;  // empty until computed
};

// The file's hash as it is now. Errors: "hashing {file}: …" and the like.
Result<std::string> current_download_hash(DownloadHash& download);

struct Server {
    ServerOptions options;
    std::string base_url;  // "http://127.0.0.1:8080", set once listening
    std::filesystem::path work_dir;
    DownloadHash client_download;
    DownloadHash windows_client_download;  // no file: the client download serves Windows too

    std::mutex mutex;  // guards everything below
    ServerState state;
    std::map<std::string, BuildSlot> builds;
    std::map<std::uint64_t, LiveConn> live;
    std::map<std::string, PendingLogin> logins;
    std::uint64_t next_conn_id = 1;
    std::uint64_t active_builds = 0;
    std::condition_variable builds_idle;  // notified whenever a build finishes
    bool stopping = false;                // no build starts once set
    std::map<std::uint64_t, std::thread> build_threads;
    std::vector<std::uint64_t> finished_builds;  // threads of build_threads that have returned
    std::uint64_t next_build_thread = 1;

    Faults faults;

    // Body bytes of the files (playtest files, content objects, the client download) and of the
    // chunk indexes sent, for measuring what an origin serves (the control command "bytes_sent").
    std::atomic<std::uint64_t> sent_file_bytes{0};
    std::atomic<std::uint64_t> sent_index_bytes{0};
};

// ---- HTTP (api.cpp) ----

// Everything except the WebSocket upgrade.
Reply handle_http(Server& server, const HttpRequest& request);

// Decided from the request line and headers alone, before any body byte is read: the
// version check, the session and the administrator check of /api/ routes. None: read the
// body and call handle_http.
std::optional<TextReply> refuse_before_body(Server& server, const HttpRequest& head);
// The largest body the request's route accepts, in bytes.
std::uint64_t body_limit(Server& server, const HttpRequest& head);

// ---- Live events (live.cpp) ----

struct AcceptLive {
    std::uint64_t discord_id = 0;  // 0 for a login wait
    std::string poll_key;
};
// Decides a WebSocket handshake on /api/ws: accept, or refuse with the returned reply.
std::variant<AcceptLive, TextReply> decide_handshake(Server& server, const HttpRequest& request);

// Registers an accepted socket and queues its first events (hello, access, lists; or a login
// result that is already known). Returns the connection id.
std::uint64_t open_live(Server& server, const AcceptLive& who,
                        std::function<void(std::string)> send,
                        std::function<void(std::uint16_t, std::string)> close,
                        std::function<void(std::string, std::uint32_t)> send_stalled,
                        const std::string& peer_ip);
void close_live(Server& server, std::uint64_t id);
void on_live_message(Server& server, std::uint64_t id, std::string_view text);

// Pushes (the caller holds server.mutex).
void push_playtests(Server& server);
void push_progress(Server& server);
void push_users(Server& server);
void push_discord(Server& server);
void push_access_all(Server& server);
// Sends `logged_out` with the reason to every socket of the user, then closes them.
void log_out_user(Server& server, std::uint64_t discord_id, const std::string& reason);
// Delivers a decided login to its waiting socket, or keeps it until one connects.
void finish_login(Server& server, const std::string& poll_key, LoginResult result);

// ---- Builds (builds.cpp) ----

// Starts (or queues) a build of the playtest on a background thread. Caller holds the mutex.
void request_build(Server& server, const std::string& slug);

// Starts a build of every playtest (at start-up).
void build_all(Server& server);

// Starts no more builds and waits for the running ones to finish.
void stop_builds(Server& server);

// ---- Network (listener.cpp) and control channel (control.cpp) ----

// Listens, prints "listening on {url}" on stdout, serves until SIGINT or SIGTERM (or, in
// fault mode, until stdin closes). Every thread it started has ended when it returns. Returns
// the process exit status.
int run_server(Server& server);
// Keeps SIGINT and SIGTERM away from the calling thread: only the I/O threads take them, so
// that a stop signal never lands on a thread that sleeps in a blocking call.
void block_stop_signals();
// Reads control commands from stdin until it closes, answering each on stdout; calls
// `stop` when stdin ends. Returns without calling it as soon as `wake_fd` becomes readable.
void run_control_channel(Server& server, int wake_fd, const std::function<void()>& stop);
// One control command and its answer.
Json control_command(Server& server, const Json& command);

// ---- Pages outside the API (login_pages.cpp, client_download.cpp) ----

// POST /api/login/start: a new login key and the address of its page in the browser.
Reply login_start(Server& server);
// The login page: GET shows the accounts to choose from, POST takes the choice.
Reply login_page(Server& server, const HttpRequest& request, std::string_view query);
// The client download for the platform `path` names.
Reply client_download(Server& server, const HttpRequest& request, const std::string& path);
// Its signature: the file beside the download with ".sig" added to its name; 404 without one.
Reply client_signature(Server& server, const HttpRequest& request, const std::string& path);

// ---- Helpers shared by the handlers (server_helpers.cpp) ----

// The user behind the bearer token: 401 for a missing, unknown or revoked session, 403 for a
// banned user. Notes the user's address and activity. Caller holds the mutex.
std::variant<StoredUser*, TextReply> authenticate(Server& server, const HttpRequest& request);
// 426 with an UpdateRequired body when the request's client version is below the minimum.
std::optional<TextReply> check_client_version(const Server& server, const HttpRequest& request);

StoredUser* find_user(ServerState& state, std::uint64_t discord_id);
StoredPlaytest* find_playtest(ServerState& state, std::string_view slug);
bool is_admin(const StoredUser& user);
// Forgets login keys older than their lifetime (15 minutes). Caller holds the mutex.
void drop_expired_logins(Server& server, std::uint64_t now);
// Saves state.json; a failure is logged (the change stays in memory).
void persist(Server& server);
// Writes one line to the server log (stderr).
void log_line(const std::string& text);

}  // namespace brenmoor::devserver
