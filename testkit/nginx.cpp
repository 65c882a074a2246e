/*
 * Runs nginx on a loopback port that is bound before nginx starts and handed over as an open
 * socket, so no other process can take the port in between. prepare writes the configuration and
 * has nginx check it; start_nginx then runs it as a child and probes it until it answers, while
 * exec_nginx replaces the calling process with it. ReservedPort owns the socket and Nginx owns the
 * process, and each releases what it holds when destroyed. The last functions make configuration
 * pieces for callers to put into their options and read back the access log.
 */
#include "nginx.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "child_exit.hpp"
#include "lib/files.hpp"

namespace brenmoor::harness {

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

// Non-blocking, as nginx takes an inherited socket to be: on a blocking one, the worker that loses
// the race for a connection waits in accept() and every connection it holds hangs.
Result<std::pair<int, std::uint16_t>> listening_socket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return make_error("socket: " + errno_text());
    // The port stays 0, so bind picks a free one, and getsockname then writes the chosen number
    // into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 512) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The text is taken before close, which may change errno.
        const std::string why = errno_text();
        ::close(fd);
        return make_error("listening on 127.0.0.1: " + why);
    }
    return std::pair{fd, ntohs(address.sin_port)};
}

// Debian's brotli_static module (libnginx-mod-http-brotli-static), when it is installed.
const fs::path kBrotliStatic = "/usr/lib/nginx/modules/ngx_http_brotli_static_module.so";

bool brotli_static_available() {
    std::error_code ec;
    return fs::exists(kBrotliStatic, ec);
}

std::string configuration(const NginxOptions& options, std::uint16_t port) {
    const std::string dir = options.dir.string();
    std::ostringstream c;
    // nginx accepts load_module only ahead of the events and http blocks, so this line comes
    // first.
    if (brotli_static_available()) c << "load_module " << kBrotliStatic.string() << ";\n";
    // As root the workers would run as "nobody", which may not read the test's folders.
    if (::geteuid() == 0) c << "user root root;\n";
    // With the daemon turned off, nginx stays the process that was started, so the pid from the
    // fork is the one to signal and wait for. All its files go below the test's folder.
    c << "worker_processes 2;\ndaemon off;\npid " << dir << "/nginx.pid;\nerror_log " << dir
      << "/error.log info;\nevents { worker_connections 1024; }\nhttp {\n"
      << "  log_format delivery '$request_method $uri $status range=$http_range auth=$http_authorization "
         "cookie=$http_cookie cache=$upstream_cache_status bytes=$body_bytes_sent';\n"
      << "  access_log " << dir << "/access.log delivery;\n";
    // The built-in temporary paths are often writable by root alone, so each one is moved into the
    // test's folder.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        c << "  " << temp << "_temp_path " << dir << "/temp-" << temp << ";\n";
    }
    // options.http lands in the http block ahead of the server, where a cache zone belongs;
    // options.server lands inside the server block, where locations belong.
    c << "  types { application/octet-stream ptci; }\n  default_type application/octet-stream;\n"
      << options.http << "\n  server {\n    listen 127.0.0.1:" << port << (options.tls() ? " ssl" : "") << ";\n";
    if (options.tls()) {
        c << "    ssl_certificate " << options.tls_certificate.string() << ";\n    ssl_certificate_key "
          << options.tls_key.string() << ";\n";
    }
    // An exact match wins over the prefix "location /", so the readiness answer does not depend on
    // what options.server serves.
    c << "    location = /.ready { return 204; }\n"
      << options.server << "\n  }\n}\n";
    return c.str();
}

// Runs nginx with `args` (its standard error into `log`) and returns its pid; the listening
// socket `fd` is handed to it.
Result<pid_t> spawn_nginx(const std::vector<std::string>& args, int fd, const fs::path& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The environment is made before the fork: the child only calls what is safe after one.
    std::string inherited = "NGINX=" + std::to_string(fd) + ";";
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        // An NGINX variable in this process's own environment is left out, as it would name
        // descriptors the child does not have.
        if (!std::string_view(*e).starts_with("NGINX=")) envp.push_back(*e);
    }
    // A negative fd means that no socket is handed over, as in the configuration check.
    if (fd >= 0) envp.push_back(inherited.data());
    envp.push_back(nullptr);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log_fd < 0) return make_error("opening " + log.string() + ": " + errno_text());
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(log_fd);
        return make_error("fork: " + errno_text());
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(1);
        ::dup2(log_fd, 2);
        // The close-on-exec flag is cleared in the child after the fork, so this nginx inherits
        // the socket, while other children of the parent do not.
        if (fd >= 0) ::fcntl(fd, F_SETFD, 0);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(log_fd);
    return pid;
}

// Waits without a time limit, so it suits a process that ends by itself, such as the configuration
// check.
int wait_status(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Whether nginx answers its readiness location, asked over a plain socket: with a 204, or on a
// TLS port with the 400 that says a plain request came to it.
bool answers(std::uint16_t port, bool tls) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = false;
    // Connecting proves little: the socket has been listening since it was reserved, so the kernel
    // completes connections before nginx runs. Only a reply shows that a worker is serving.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // An HTTP/1.0 request needs no Host header. The sizes below leave out the terminating zero
        // of this array.
        const char request[] = "GET /.ready HTTP/1.0\r\n\r\n";
        pollfd p{fd, POLLIN, 0};
        // Zero-filled and read one byte short, so the reply ends in a zero. The status line
        // "HTTP/1.1 204 No Content" contains " 204 "; the spaces keep longer numbers from
        // matching.
        char reply[64] = {};
        ok = ::write(fd, request, sizeof request - 1) == static_cast<ssize_t>(sizeof request - 1) &&
             ::poll(&p, 1, 1000) == 1 && ::read(fd, reply, sizeof reply - 1) > 0 &&
             std::string_view(reply).find(tls ? " 400 " : " 204 ") != std::string_view::npos;
    }
    ::close(fd);
    return ok;
}

}  // namespace

// The source is left with -1, so the socket is closed by one owner.
ReservedPort::ReservedPort(ReservedPort&& other) noexcept
    : fd(std::exchange(other.fd, -1)), port(other.port) {}

ReservedPort& ReservedPort::operator=(ReservedPort&& other) noexcept {
    if (this != &other) {
        // The socket held so far is closed first, which gives its port back.
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
        port = other.port;
    }
    return *this;
}

ReservedPort::~ReservedPort() {
    if (fd >= 0) ::close(fd);
}

// The port stays taken for as long as the returned object lives, so a caller can put the number
// into other configurations before nginx starts.
Result<ReservedPort> reserve_port() {
    auto socket = listening_socket();
    if (!socket) return socket.error();
    ReservedPort reserved;
    reserved.fd = socket->first;
    reserved.port = socket->second;
    return reserved;
}

Result<Nginx> start_nginx(const NginxOptions& options) {
    auto port = reserve_port();
    if (!port) return port.error();
    return start_nginx(options, std::move(*port));
}

Nginx::Nginx(Nginx&& other) noexcept
    : pid(std::exchange(other.pid, -1)), port(other.port), url(std::move(other.url)), dir(std::move(other.dir)) {}

Nginx& Nginx::operator=(Nginx&& other) noexcept {
    if (this != &other) {
        // Stops the nginx held so far before its pid is replaced; without a process this does
        // nothing.
        stop_nginx(*this);
        pid = std::exchange(other.pid, -1);
        port = other.port;
        url = std::move(other.url);
        dir = std::move(other.dir);
    }
    return *this;
}

Nginx::~Nginx() { stop_nginx(*this); }

namespace {

// A file that cannot be read gives an empty text, so an error message can still be built when
// nginx has not written its log.
std::string text_of(const fs::path& file) {
    Result<std::string> text = read_whole_file(file);
    return text ? *text : std::string();
}

// Writes the configuration for `port` and has nginx check it; returns the command line that
// runs it.
Result<std::vector<std::string>> prepare(const NginxOptions& options, std::uint16_t port) {
    std::error_code ec;
    fs::create_directories(options.dir, ec);
    if (ec) return make_error("creating " + options.dir.string() + ": " + ec.message());
    const fs::path conf = options.dir / "nginx.conf";
    if (Status written = write_file_atomically(conf, configuration(options, port)); !written) return written.error();
    const std::vector<std::string> command = {"nginx", "-p", options.dir.string(), "-e",
                                              (options.dir / "error.log").string(), "-c", conf.string()};
    // The check uses the same command line plus -t, so it reads the very file the real run will
    // read. A mistake in the caller's pieces is reported at once with nginx's own words instead of
    // as a start that does not answer.
    std::vector<std::string> test = command;
    test.push_back("-t");
    const fs::path log = options.dir / "stderr.log";
    auto tested = spawn_nginx(test, -1, log);
    if (!tested) return tested.error();
    const int status = wait_status(*tested);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return make_error("nginx refused its configuration: " + text_of(log) + text_of(options.dir / "error.log"));
    }
    return command;
}

}  // namespace

// The reservation is taken by value, so this process closes its copy of the socket on return while
// nginx keeps its own. A copy left open here would go on taking connections after nginx had
// stopped.
Result<Nginx> start_nginx(const NginxOptions& options, ReservedPort reserved) {
    auto command = prepare(options, reserved.port);
    if (!command) return command.error();
    auto started = spawn_nginx(*command, reserved.fd, options.dir / "stderr.log");
    if (!started) return started.error();
    // Filled in before the wait, so that giving up below stops the process through the destructor.
    Nginx nginx;
    nginx.pid = *started;
    nginx.port = reserved.port;
    nginx.url = reserved.url(options.tls());
    nginx.dir = options.dir;
    // 600 rounds with 50 ms of sleep make the 30 s; a probe that has to wait for its reply adds to
    // that.
    for (int i = 0; i < 600; ++i) {
        if (answers(reserved.port, options.tls())) return nginx;
        // WNOHANG returns at once, with the pid if nginx has ended. That also reaps it, so the pid
        // is cleared to keep the destructor from signalling it.
        if (::waitpid(nginx.pid, nullptr, WNOHANG) == nginx.pid) {
            nginx.pid = -1;
            return make_error("nginx ended at its start: " + text_of(options.dir / "error.log"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return make_error("nginx did not answer within 30 s: " + text_of(options.dir / "error.log"));
}

// On success this does not return, because nginx takes over the process and its pid. A return
// means that the preparation or the exec failed.
Status exec_nginx(const NginxOptions& options, ReservedPort reserved) {
    auto command = prepare(options, reserved.port);
    if (!command) return command.error();
    std::vector<char*> argv;
    for (auto& a : *command) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The same descriptor list as in spawn_nginx, without the "NGINX=" since setenv takes the name
    // apart. Close-on-exec is cleared as well, or the socket would be gone when nginx looks for
    // it.
    const std::string sockets = std::to_string(reserved.fd) + ";";
    ::setenv("NGINX", sockets.c_str(), 1);
    ::fcntl(reserved.fd, F_SETFD, 0);
    ::execvp(argv[0], argv.data());
    return make_error(std::string("running nginx: ") + errno_text());
}

void stop_nginx(Nginx& nginx) {
    // Makes a second call harmless, so the destructor may follow an explicit stop.
    if (nginx.pid <= 0) return;
    ::kill(nginx.pid, SIGTERM);
    wait_for_exit(nginx.pid);
    nginx.pid = -1;
}

std::string static_host(const fs::path& root) {
    // A request that accepts them gets an object's compressed sibling ({name}.br, {name}.gz).
    const std::string compressed = std::string("gzip_static on; gzip_vary on; ") +
                                   (brotli_static_available() ? "brotli_static on; " : "");
    // root appends the whole request path: with the root "/srv/x", a request for "/a/b" reads
    // "/srv/x/a/b". brotli_static appears only when its module is installed, as nginx refuses a
    // directive it does not know.
    return "    location / { root " + root.string() + "; " + compressed + "}\n";
}

// For the http block, through options.http. The zone name "office" is the one office_cache refers
// to, so the two must be used together and changed together.
std::string cache_zone(const fs::path& dir) {
    return "  proxy_cache_path " + (dir / "cache").string() +
           " levels=1:2 keys_zone=office:16m max_size=8g inactive=1d use_temp_path=off;\n";
}

// nginx fetches and stores the object in pieces of slice bytes. With a slice of "1m", a request
// for bytes 1500000-1600000 asks the upstream for bytes 1048576-2097151. The key contains the
// slice range, or pieces of one object would overwrite each other, and 206 must be cacheable
// because pieces arrive with that status. The lock lets one request fetch a missing piece while
// others for it wait up to 60 s.
std::string office_cache(const std::string& upstream, const std::string& slice) {
    return "    location / {\n"
           "      slice " + slice + ";\n"
           "      proxy_cache office;\n"
           "      proxy_cache_key $uri$slice_range;\n"
           "      proxy_set_header Range $slice_range;\n"
           "      proxy_cache_valid 200 206 1d;\n"
           "      proxy_cache_lock on;\n"
           "      proxy_cache_lock_timeout 60s;\n"
           "      proxy_http_version 1.1;\n"
           "      proxy_pass " + upstream + ";\n"
           "    }\n";
}

// Without buffering, bytes go to the client as they arrive from the upstream. The 120 s limit the
// pause between two reads, not the whole answer.
std::string pass_through(const std::string& upstream) {
    return "    location / {\n"
           "      proxy_buffering off;\n"
           "      proxy_http_version 1.1;\n"
           "      proxy_read_timeout 120s;\n"
           "      proxy_pass " + upstream + ";\n"
           "    }\n";
}

std::vector<std::string> access_log(const Nginx& nginx) {
    std::vector<std::string> lines;
    std::istringstream in(text_of(nginx.dir / "access.log"));
    for (std::string line; std::getline(in, line);) {
        // The log format begins with the method and the path, so this prefix picks out the probes
        // that start_nginx sends and leaves the test's own requests.
        if (!line.starts_with("GET /.ready ")) lines.push_back(line);
    }
    return lines;
}

}  // namespace brenmoor::harness
