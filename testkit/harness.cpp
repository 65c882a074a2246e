/*
 * Starts the dev server as a child process and talks to it over two pipes, one to its stdin for
 * commands and one from its stdout for answers. start_devserver learns the address from the first
 * output line; fault then writes a command as one line of JSON and reads one line back, and
 * request_log is built on it. The DevServer handle owns the process and both pipe ends, and bytes
 * read past a line wait in its pending buffer for the next read. Stopping reaps the process and
 * empties the handle. The remaining functions prepare certificates, files and archives for tests.
 */
#include "harness.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include "child_exit.hpp"

namespace brenmoor::harness {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to be called before another system call can overwrite it.
std::string errno_text() { return std::strerror(errno); }

// Runs a command (no shell), its output going to `log`; returns its exit status.
Status run_command(const std::vector<std::string>& args, const fs::path& log) {
    // The pointers refer to the strings in args, which must stay unchanged until the child has
    // called exec. The failure message below also reads args[1], so a command needs at least two
    // elements.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // O_APPEND lets several commands share one log. The descriptor itself closes on exec, while
    // the copies that dup2 puts on 1 and 2 stay open in the command.
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0) return make_error("opening " + log.string() + ": " + errno_text());
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(log_fd);
        return make_error("fork: " + errno_text());
    }
    if (pid == 0) {
        // With /dev/null as stdin, a command that asks for input gets end of file instead of
        // waiting on the terminal.
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0) ::dup2(null_fd, 0);
        ::dup2(log_fd, 1);
        ::dup2(log_fd, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(log_fd);
    int status = 0;
    // A signal can interrupt waitpid before the child has ended; leaving then would use a status
    // that was not filled in.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A command that could not be executed also ends up here, through the child's exit status 127.
    // The message holds the whole log, including the output of earlier commands that used the same
    // file.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return make_error(args[0] + " " + args[1] + " failed: " + read_file(log));
    }
    return Ok{};
}

// Reads one line of the server's output, waiting at most `limit`; the newline is dropped.
Result<std::string> read_line(DevServer& s, std::chrono::seconds limit) {
    // The deadline is fixed once, so output that trickles in without a newline does not extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The buffer is searched before reading, because one read can bring more than one line. If
        // "a\nb" arrives, this call returns "a" and "b" stays in pending until its newline comes.
        const auto newline = s.pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = s.pending.substr(0, newline);
            s.pending.erase(0, newline + 1);
            return line;
        }
        // The cast drops fractions, so less than one millisecond left counts as time run out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return make_error("no answer from the dev server in time");
        pollfd p{s.answers_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return make_error("poll: " + errno_text());
        // A poll that ran out of time goes round again, and the check of the time left ends the
        // loop.
        if (ready == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(s.answers_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error("reading from the dev server: " + errno_text());
        if (n == 0) return make_error("the dev server closed its output (did it exit?)");
        s.pending.append(buffer, static_cast<std::size_t>(n));
    }
}

void close_handle(DevServer& s) {
    if (s.control_fd >= 0) ::close(s.control_fd);
    if (s.answers_fd >= 0) ::close(s.answers_fd);
    // The -1 makes a second call do nothing; otherwise it could close an unrelated descriptor that
    // has since been given the same number.
    s.control_fd = -1;
    s.answers_fd = -1;
    s.pending.clear();
}

}  // namespace

ScratchDir make_temp_dir(const std::string& prefix) { return ScratchDir(prefix); }

Result<TestCerts> make_test_certs(const fs::path& dir) {
    TestCerts certs{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    const fs::path ca_key = dir / "ca-key.pem";
    const fs::path csr = dir / "server.csr";
    const fs::path ext = dir / "server.ext";
    const fs::path log = dir / "openssl.log";
    {
        // The stream lives in its own block so that the file is flushed and closed before openssl
        // reads it.
        std::ofstream out(ext);
        out << "basicConstraints=CA:FALSE\n"
               "keyUsage=digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n";
        if (!out) return make_error("writing " + ext.string());
    }
    // The order matters: the first command makes the authority's key and certificate, the second
    // the server's key and signing request, and the third signs that request with the authority.
    // The address names come from the extension file, as the request carries only the subject
    // localhost.
    const std::vector<std::vector<std::string>> steps = {
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key.string(),
         "-out", certs.ca_cert.string(), "-days", "2", "-subj", "/CN=brenmoor test CA",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign"},
        {"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout",
         certs.server_key.string(), "-out", csr.string(), "-subj", "/CN=localhost"},
        {"openssl", "x509", "-req", "-in", csr.string(), "-CA", certs.ca_cert.string(), "-CAkey",
         ca_key.string(), "-CAcreateserial", "-out", certs.server_cert.string(), "-days", "2",
         "-sha256", "-extfile", ext.string()},
    };
    for (const auto& step : steps) {
        Status s = run_command(step, log);
        if (!s) return context(Result<TestCerts>(s.error()), "making test certificates");
    }
    return certs;
}

DevServer::DevServer(DevServer&& other) noexcept
    : pid(other.pid),
      url(std::move(other.url)),
      port(other.port),
      control_fd(other.control_fd),
      answers_fd(other.answers_fd),
      pending(std::move(other.pending)) {
    // The source gives up the process and the pipes, so its destructor neither stops the server
    // nor closes descriptors that now belong to this object.
    other.pid = -1;
    other.control_fd = -1;
    other.answers_fd = -1;
}

DevServer& DevServer::operator=(DevServer&& other) noexcept {
    if (this != &other) {
        // The server held so far is stopped before its pid is overwritten, as nothing else would
        // know the process afterwards.
        if (pid > 0) (void)stop_devserver(*this);
        pid = std::exchange(other.pid, -1);
        url = std::move(other.url);
        port = other.port;
        control_fd = std::exchange(other.control_fd, -1);
        answers_fd = std::exchange(other.answers_fd, -1);
        pending = std::move(other.pending);
    }
    return *this;
}

DevServer::~DevServer() {
    // stop_devserver already closes the pipes; the close below covers a handle without a process
    // and does nothing when the descriptors are -1.
    if (pid > 0) (void)stop_devserver(*this);
    close_handle(*this);
}

Result<DevServer> start_devserver(const DevServerOptions& options) {
    // A server that died must not take the test process with it when a command is written.
    ::signal(SIGPIPE, SIG_IGN);
    // Port 0 lets the kernel choose a free port, so servers can run side by side; the chosen
    // number is read from the server's first line.
    std::vector<std::string> args = {BRENMOOR_DEVSERVER_BINARY, "--data",
                                     options.data_dir.string(), "--listen", "127.0.0.1:0"};
    if (options.tls) {
        args.insert(args.end(), {"--tls-cert", options.tls->server_cert.string(), "--tls-key",
                                 options.tls->server_key.string()});
    }
    if (!options.min_client_version.empty()) {
        args.insert(args.end(), {"--min-client-version", options.min_client_version});
    }
    if (!options.client_download.empty()) {
        args.insert(args.end(), {"--client-download", options.client_download.string()});
    }
    if (options.faults) args.emplace_back("--faults");
    args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

    // The argument array is built before the fork because allocating memory in the child is not
    // allowed there if another thread held the allocator's lock.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps the parent's pipe ends out of this child and of children started later.
    // A stray copy of the write end would stop the server from seeing end of file when control_fd
    // is closed. The copies made by dup2 on 0 and 1 do not have the flag and survive the exec.
    if (::pipe2(to_child, O_CLOEXEC) != 0) return make_error("pipe: " + errno_text());
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        return make_error("pipe: " + errno_text());
    }
    // Taken before the fork to close a gap: if the parent dies before the child's prctl takes
    // effect, no signal is sent, but getppid then differs from this value and the child exits.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return make_error("fork: " + errno_text());
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);

    // From here the handle owns the child, so each early return below stops it through the
    // destructor.
    DevServer server;
    server.pid = pid;
    server.control_fd = to_child[1];
    server.answers_fd = from_child[0];
    Result<std::string> line = read_line(server, std::chrono::seconds(60));
    if (!line) return context(Result<DevServer>(line.error()), "starting the dev server");
    const std::string prefix = "listening on ";
    if (line->rfind(prefix, 0) != 0) {
        return make_error("starting the dev server: unexpected first line: " + *line);
    }
    server.url = line->substr(prefix.size());
    const auto colon = server.url.rfind(':');
    if (colon == std::string::npos) return make_error("no port in " + server.url);
    server.port = static_cast<std::uint16_t>(std::stoul(server.url.substr(colon + 1)));
    return server;
}

Result<int> stop_devserver(DevServer& server) {
    if (server.pid <= 0) return make_error("the dev server is not running");
    ::kill(server.pid, SIGTERM);
    const int status = wait_for_exit(server.pid);
    // The process has been waited for, so its pid may be given to another one; clearing it keeps
    // the destructor from signalling that.
    server.pid = -1;
    close_handle(server);
    return status;
}

Result<int> close_control_channel(DevServer& server) {
    if (server.pid <= 0) return make_error("the dev server is not running");
    if (server.control_fd < 0) return make_error("the dev server has no control channel");
    ::close(server.control_fd);
    // The pipe is closed before the wait, since end of file on stdin is what ends the server.
    // Clearing the descriptor keeps close_handle from closing the same number again.
    server.control_fd = -1;
    const int status = wait_for_exit(server.pid);
    server.pid = -1;
    close_handle(server);
    return status;
}

Result<Json> fault(DevServer& server, const Json& command) {
    if (server.control_fd < 0 || server.answers_fd < 0) {
        return make_error("the dev server has no control channel");
    }
    // dump() without an indent writes no line breaks and escapes those inside strings, so the
    // newline added here is the only one and marks the end of the command. Commands and answers
    // are matched by order alone, so calls on one server must not overlap.
    std::string line = command.dump() + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(server.control_fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // With SIGPIPE ignored by start_devserver, writing to a server that has exited fails with
        // EPIPE and is reported here.
        if (n < 0) return make_error("writing to the dev server: " + errno_text());
        written += static_cast<std::size_t>(n);
    }
    Result<std::string> answer = read_line(server, std::chrono::seconds(60));
    if (!answer) return answer.error();
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value.
    Json parsed = Json::parse(*answer, nullptr, false);
    if (parsed.is_discarded()) return make_error("unreadable control answer: " + *answer);
    return parsed;
}

Result<Json> request_log(DevServer& server, bool clear) {
    Result<Json> answer = fault(server, Json{{"cmd", "requests"}, {"clear", clear}});
    if (!answer) return answer;
    // An answer without "ok" counts as a failure, and the message shows the whole answer.
    if (!(*answer).value("ok", false)) return make_error("request log: " + answer->dump());
    return (*answer)["requests"];
}

Status write_file(const fs::path& dir, const std::string& relative, const std::string& bytes) {
    const fs::path target = dir / relative;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return make_error("creating " + target.parent_path().string() + ": " + ec.message());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so the check after it also catches a write that fails
    // this late, for example on a full disk.
    out.close();
    if (!out) return make_error("writing " + target.string());
    return Ok{};
}

Status write_archive(const std::filesystem::path& path, const std::vector<ArchiveEntry>& entries) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // The owner frees the libarchive writer on every return, and a is a plain pointer for the
    // calls below.
    std::unique_ptr<archive, int (*)(archive*)> writer(archive_write_new(), archive_write_free);
    archive* a = writer.get();
    if (path.extension() == ".7z") {
        archive_write_set_format_7zip(a);
    } else {
        archive_write_set_format_zip(a);
    }
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
        return make_error("writing " + path.string() + ": " + archive_error_string(a));
    }
    for (const ArchiveEntry& e : entries) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        // A non-empty link_to makes the entry a symbolic link; otherwise it is a regular file,
        // which may be empty.
        archive_entry_set_filetype(entry.get(), e.link_to.empty() ? AE_IFREG : AE_IFLNK);
        if (!e.link_to.empty()) archive_entry_set_symlink(entry.get(), e.link_to.c_str());
        // The size belongs to the header, so it is set before archive_write_header, and the data
        // follows after it.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        archive_entry_set_perm(entry.get(), 0644);
        if (archive_write_header(a, entry.get()) != ARCHIVE_OK ||
            (!e.data.empty() && archive_write_data(a, e.data.data(), e.data.size()) < 0)) {
            return make_error("writing " + path.string() + ": " + archive_error_string(a));
        }
    }
    // Closing writes the archive's directory, and for 7z the collected contents too, so errors can
    // first appear here. The deleter would drop them.
    if (archive_write_close(a) != ARCHIVE_OK) return make_error("writing " + path.string() + ": " + archive_error_string(a));
    return Ok{};
}

}  // namespace brenmoor::harness
