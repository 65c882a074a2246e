// The fault-mode control channel: one JSON command per line on stdin, one JSON answer per
// line on stdout. Commands: devserver/README.md.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "server.hpp"

namespace brenmoor::devserver {

namespace {

// Drives the server from a controlling process: run_control_channel splits stdin into lines and
// passes each parsed one to control_command, which picks a handler by "cmd" and returns the answer
// to print. Handlers check a command's fields before they lock and change anything, so a refused
// command leaves the state as it was. The fault tables and the request log are used under
// server.faults.mutex, the live sockets and build states under server.mutex. The channel runs
// commands one after another, so a wait_builds holds back the commands behind it until the builds
// are done.
Json ok() { return Json{{"ok", true}}; }
Json failure(const std::string& message) { return Json{{"ok", false}, {"error", message}}; }

// Absent and mistyped look the same here: 5 is returned, while -5, 5.0 and "5" give nullopt just
// as a missing field does. A caller that must tell them apart checks contains() itself, as
// for_sockets and send_frame do.
std::optional<std::uint64_t> u64_field(const Json& command, const char* name) {
    const auto it = command.find(name);
    if (it == command.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::string string_field(const Json& command, const char* name) {
    const auto it = command.find(name);
    return it != command.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An absent flag is false; anything but a JSON bool is an error.
std::optional<bool> bool_field(const Json& command, const char* name) {
    const auto it = command.find(name);
    // An explicit null counts as absent. Callers must test the optional before its value, since an
    // empty optional means a wrong type and not false.
    if (it == command.end() || it->is_null()) return false;
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::string not_a_bool(const char* name) {
    return "\"" + std::string(name) + "\" must be true or false";
}

// HTTP status codes that a response line can carry.
std::optional<unsigned> status_field(const Json& command) {
    const auto status = u64_field(command, "status");
    // The range is checked on the 64-bit value, before narrowing: 4294967496 would otherwise pass
    // as 200 where unsigned has 32 bits.
    if (!status || *status < 100 || *status > 999) return std::nullopt;
    return static_cast<unsigned>(*status);
}

Result<Headers> headers_field(const Json& command) {
    Headers headers;
    const auto it = command.find("headers");
    if (it == command.end() || it->is_null()) return headers;
    if (!it->is_object()) return make_error("\"headers\" must be an object of strings");
    // One value that is not a string refuses the whole object, so no reply is set with only some
    // of its headers.
    for (const auto& [name, value] : it->items()) {
        if (!value.is_string()) return make_error("\"headers\" must be an object of strings");
        headers.emplace_back(name, value.get<std::string>());
    }
    return headers;
}

Json request_log(Server& server, bool clear) {
    // Held from the copy through the clearing, so a request logged meanwhile cannot be cleared
    // without having been reported.
    std::lock_guard lock(server.faults.mutex);
    Json list = Json::array();
    for (const auto& r : server.faults.log) {
        Json headers = Json::object();
        for (const auto& [name, value] : r.headers) {
            // A JSON object holds one value per name, so for a repeated header the first value is
            // the one reported.
            if (!headers.contains(name)) headers[name] = value;
        }
        list.push_back(Json{{"method", r.method},
                            {"target", r.target},
                            {"headers", std::move(headers)},
                            {"body", r.body}});
    }
    if (clear) server.faults.log.clear();
    return Json{{"ok", true}, {"requests", std::move(list)}};
}

Json set_file_fault(Server& server, const Json& command) {
    const std::string path = string_field(command, "path");
    if (path.empty()) return failure("\"path\" is required");
    FileFault fault;
    // Tests for presence, not for a usable value: "status": null is refused, unlike a null flag.
    // "body" is read only together with a status.
    if (command.contains("status")) {
        fault.status = status_field(command);
        if (!fault.status) return failure("\"status\" must be a number from 100 to 999");
        fault.body = string_field(command, "body");
    }
    fault.truncate_after = u64_field(command, "truncate_after");
    fault.corrupt_offset = u64_field(command, "corrupt_offset");
    fault.stall_after = u64_field(command, "stall_after");
    fault.stall_ms = u64_field(command, "stall_ms").value_or(0);
    const auto chunked = bool_field(command, "chunked");
    if (!chunked) return failure(not_a_bool("chunked"));
    fault.chunked = *chunked;
    const auto ignore_range = bool_field(command, "ignore_range");
    if (!ignore_range) return failure(not_a_bool("ignore_range"));
    fault.ignore_range = *ignore_range;
    fault.content_encoding = string_field(command, "content_encoding");
    const auto compressed = bool_field(command, "compressed");
    if (!compressed) return failure(not_a_bool("compressed"));
    fault.compressed = *compressed;
    std::lock_guard lock(server.faults.mutex);
    // stall_file waits only while the release count equals the number it was given. With a count
    // of 2 stored here, the next release_stalls makes it 3 and ends such a wait, while the two
    // earlier releases have no effect on it.
    fault.releases_when_set = server.faults.stall_releases.load();
    // Replaces the path's earlier fault as a whole: settings the new command leaves out are not
    // kept from the old one.
    server.faults.files[path] = fault;
    return ok();
}

// "method", "status", "headers" and "body" of a reply or handshake command.
Result<CannedReply> canned_reply_fields(const Json& command) {
    CannedReply reply;
    reply.method = string_field(command, "method");
    const auto status = status_field(command);
    if (!status) return make_error("\"status\" must be a number from 100 to 999");
    reply.status = *status;
    auto headers = headers_field(command);
    if (!headers) return headers.error();
    reply.headers = std::move(*headers);
    reply.body = string_field(command, "body");
    return reply;
}

Json set_reply(Server& server, const Json& command) {
    const std::string path = string_field(command, "path");
    // The empty test must come first, as front() on an empty string is undefined.
    if (path.empty() || path.front() != '/') return failure("\"path\" must start with /");
    auto reply = canned_reply_fields(command);
    if (!reply) return failure(reply.error().text());
    std::lock_guard lock(server.faults.mutex);
    server.faults.replies[path] = std::move(*reply);
    return ok();
}

Json set_next_handshake(Server& server, const Json& command) {
    auto reply = canned_reply_fields(command);
    if (!reply) return failure(reply.error().text());
    std::lock_guard lock(server.faults.mutex);
    // There is a single slot, so a second command overwrites a handshake reply still waiting
    // there.
    server.faults.next_handshake = std::move(*reply);
    return ok();
}

// Sockets chosen by "discord_id" (a user's sockets) or "login" (true: only login waits);
// neither: every socket.
template <class F>
Result<std::uint64_t> for_sockets(Server& server, const Json& command, F act) {
    const auto discord_id = u64_field(command, "discord_id");
    // A mistyped filter must not widen the command to every socket.
    if (!discord_id && command.contains("discord_id") && !command.at("discord_id").is_null()) {
        return make_error("\"discord_id\" must be an unsigned number");
    }
    const auto login = bool_field(command, "login");
    if (!login) return make_error(not_a_bool("login"));
    const bool login_only = *login;
    std::uint64_t count = 0;
    // Taken after the filters are checked and held across every call of act, which therefore must
    // not add or remove entries of server.live while the loop walks it.
    std::lock_guard lock(server.mutex);
    for (auto& [id, conn] : server.live) {
        if (discord_id && conn.discord_id != *discord_id) continue;
        // A socket with an empty poll_key is not a login wait. With both filters given, a socket
        // must pass both.
        if (login_only && conn.poll_key.empty()) continue;
        act(conn);
        ++count;
    }
    return count;
}

Json close_sockets(Server& server, const Json& command) {
    const auto code = u64_field(command, "code").value_or(1000);
    // Keeps the later cast to 16 bits exact: 66536 would otherwise be sent as 1000.
    if (code < 1000 || code > 4999) return failure("\"code\" must be from 1000 to 4999");
    const std::string reason = string_field(command, "reason");
    const auto count = for_sockets(server, command, [&](LiveConn& conn) {
        conn.close(static_cast<std::uint16_t>(code), reason);
    });
    // Only a bad filter is an error. Filters that match no socket still answer ok, with "sockets"
    // 0.
    if (!count) return failure(count.error().text());
    return Json{{"ok", true}, {"sockets", *count}};
}

// Counts the sockets the filters choose, changing nothing: a test waits on it for a client to
// have closed its socket.
Json count_sockets(Server& server, const Json& command) {
    const auto count = for_sockets(server, command, [](LiveConn&) {});
    if (!count) return failure(count.error().text());
    return Json{{"ok", true}, {"sockets", *count}};
}

Json send_frame(Server& server, const Json& command) {
    const auto it = command.find("text");
    if (it == command.end() || !it->is_string()) return failure("\"text\" is required");
    const std::string text = it->get<std::string>();
    const auto stall_ms = u64_field(command, "stall_ms");
    if (!stall_ms && command.contains("stall_ms") && !command.at("stall_ms").is_null()) {
        return failure("\"stall_ms\" must be an unsigned number");
    }
    // Besides bounding the stall, this makes the cast to 32 bits below lossless.
    if (stall_ms && *stall_ms > 60'000) return failure("\"stall_ms\" must be at most 60000");
    const auto count = for_sockets(server, command, [&](LiveConn& conn) {
        // A socket without a send_stalled function gets the text at once and is still counted.
        if (stall_ms && conn.send_stalled) {
            conn.send_stalled(text, static_cast<std::uint32_t>(*stall_ms));
        } else {
            conn.send(text);
        }
    });
    if (!count) return failure(count.error().text());
    return Json{{"ok", true}, {"sockets", *count}};
}

Json wait_builds(Server& server) {
    std::unique_lock lock(server.mutex);
    // The wait gives up the mutex, which finish_build needs to lower the count. A rebuild queued
    // during a build raises the count again under that same lock, so this never sees 0 between the
    // two. There is no time limit.
    server.builds_idle.wait(lock, [&] { return server.active_builds == 0; });
    Json builds = Json::object();
    for (const auto& p : server.state.playtests) builds[p.slug] = encode(p.build);
    return Json{{"ok", true}, {"builds", std::move(builds)}};
}

// Leaves the request log and the stall release count alone. A stall already under way goes on,
// since stall_file looks at the count and not at these tables; release_stalls ends it.
Json clear_faults(Server& server) {
    std::lock_guard lock(server.faults.mutex);
    server.faults.files.clear();
    server.faults.replies.clear();
    server.faults.next_handshake.reset();
    server.faults.chunk_lies.clear();
    return ok();
}

Json set_chunk_fault(Server& server, const Json& command) {
    const std::string blake3 = string_field(command, "blake3");
    const std::string lie = string_field(command, "lie");
    if (blake3.empty()) return failure("\"blake3\" is required");
    // Checked here so that a misspelt lie is answered with an error instead of being stored. The
    // digest is only checked for being non-empty.
    if (lie != "lengths" && lie != "rotate" && lie != "tiny") {
        return failure("\"lie\" must be \"lengths\", \"rotate\" or \"tiny\"");
    }
    std::lock_guard lock(server.faults.mutex);
    server.faults.chunk_lies[blake3] = lie;
    return ok();
}

}  // namespace

Json control_command(Server& server, const Json& command) {
    // Without this, a line such as 5 or [] would be answered as an unknown command with an empty
    // name.
    if (!command.is_object()) return failure("a command is a JSON object");
    const std::string cmd = string_field(command, "cmd");
    if (cmd == "ping") return ok();
    if (cmd == "requests") {
        const auto clear = bool_field(command, "clear");
        // The outer test asks whether the flag was well formed; its value, false when absent, is
        // what request_log receives.
        return clear ? request_log(server, *clear) : failure(not_a_bool("clear"));
    }
    if (cmd == "clear_requests") {
        std::lock_guard lock(server.faults.mutex);
        server.faults.log.clear();
        return ok();
    }
    if (cmd == "file_fault") return set_file_fault(server, command);
    if (cmd == "reply") return set_reply(server, command);
    if (cmd == "chunk_fault") return set_chunk_fault(server, command);
    if (cmd == "next_handshake") return set_next_handshake(server, command);
    if (cmd == "clear_faults") return clear_faults(server);
    if (cmd == "close_sockets") return close_sockets(server, command);
    if (cmd == "count_sockets") return count_sockets(server, command);
    if (cmd == "release_stalls") {
        // Needs no lock, and wakes nobody: stall_file looks at the count again after sleeps of at
        // most 10 ms.
        ++server.faults.stall_releases;
        return ok();
    }
    if (cmd == "send_frame") return send_frame(server, command);
    if (cmd == "wait_builds") return wait_builds(server);
    if (cmd == "bytes_sent") {
        // The two counters are read one after the other, so they are not a single snapshot while
        // transfers are running.
        return Json{{"ok", true}, {"files", server.sent_file_bytes.load()}, {"indexes", server.sent_index_bytes.load()}};
    }
    return failure("unknown command \"" + cmd + "\"");
}

// Returns without calling stop when wake_fd becomes ready, and calls stop when stdin ends or fails
// or poll fails.
void run_control_channel(Server& server, int wake_fd, const std::function<void()>& stop) {
    // Holds input that has no newline yet, so a command split over two reads is put together
    // before it is parsed.
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log_line("control channel: poll failed: " + std::string(std::strerror(errno)));
            break;
        }
        // Looked at before stdin, so commands still waiting there are not run once a stop has
        // begun.
        if (fds[1].revents != 0) return;  // the server is stopping for another reason
        // Any event leads on to the read, not just POLLIN: a closed pipe may report only a
        // hang-up, and the read then returns 0 and ends the loop.
        if (fds[0].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A last line without its newline is dropped, not run.
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        // One read can bring several commands, and each is answered before the next is looked for.
        for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            // A blank line gets no answer, so a sender that counts answers must not count it.
            if (line.empty()) continue;
            Result<Json> command = parse_json(line);
            // A line that does not parse is answered like any other failure, and the channel goes
            // on reading.
            const Json answer = command ? control_command(server, *command)
                                        : failure("unreadable command: " + command.error().text());
            // An indent of -1 keeps the answer on one line. Logged requests may hold bytes that
            // are not UTF-8, on which dump would throw without the replace handler. std::endl
            // flushes, so a process waiting for the answer gets it at once.
            std::cout << answer.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
        }
    }
    // The controlling test has gone: so does the server.
    log_line("control channel closed");
    stop();
}

}  // namespace brenmoor::devserver
