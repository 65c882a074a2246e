// Runs the real client in an empty folder on the test's X display.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib defines macros (None, Bool, Status) that clash with names in other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "scratch_dir.hpp"
#include "testing/ewmh_desktop_x11.hpp"

// Runs the client executable as a child process and judges it from outside: by the window it maps,
// the files it writes, its standard error and its exit status. Client starts and reaps the
// process, while the X helpers watch the display over the test's own connection and match windows
// to the child by process id. Waits poll until a deadline, so a client that hangs fails the test
// instead of blocking it. Tests of early failures take DISPLAY out of the child's environment,
// which makes opening a window impossible.
extern char** environ;

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: software rendering on a busy machine can be slow to show the first frame.
constexpr auto kPatience = 60s;

using harness::read_file;
using harness::ScratchDir;
using harness::write_file;

// The client as a child process, in `folder`, its standard error going to a file there.
// It is killed if the test ends while it still runs.
struct Client {
    // Stays -1 if fork fails; the destructor tests for that because kill(-1, …) would signal every
    // process it may reach.
    pid_t pid = -1;
    fs::path stderr_path;
    // Set once the child has been reaped. From then on the system may reuse the pid, so it must
    // not be signalled or waited for again.
    std::optional<int> exit_status;

    Client(const fs::path& folder, bool with_display) {
        // Beside the folder, not in it, so the folder holds only what the client writes: /tmp/a
        // gives /tmp/a.stderr.
        stderr_path = folder.parent_path() / (folder.filename().string() + ".stderr");
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            // Only a name that is exactly DISPLAY matches; WAYLAND_DISPLAY, for one, is passed on.
            if (!with_display && std::string_view(*e).starts_with("DISPLAY=")) continue;
            env.emplace_back(*e);
        }
        // These pointers lead into the strings of env, which must not change before execve; the
        // null ends the list. All of it is built before fork, so the child need not allocate
        // memory.
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string exe = BRENMOOR_CLIENT_EXE;
        pid = fork();
        if (pid == 0) {
            // The file is opened before chdir so that a relative path still means the same place.
            // Failures leave through _exit, which does not run the test program's exit handlers or
            // flush its copied output buffers.
            const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || dup2(err, 2) < 0 || chdir(folder.c_str()) != 0) _exit(127);
            char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
            execve(exe.c_str(), argv, envp.data());
            _exit(127);
        }
    }

    ~Client() {
        if (pid > 0 && !exit_status) {
            // The waitpid after the kill collects the dead child, which would otherwise remain as
            // a zombie.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove(stderr_path, ignored);
    }

    bool running() {
        // A second waitpid on a reaped child returns -1, which the test below would take for still
        // running.
        if (exit_status) return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // A death by signal becomes 128 plus its number, so a segmentation fault (11) gives
            // 139 and cannot pass for the client's own 0, 1 or 2.
            exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return true;
    }

    // The exit status, or nothing if the client is still running after PATIENCE.
    std::optional<int> wait_for_exit() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        return exit_status;
    }

    std::string stderr_text() const { return read_file(stderr_path); }
};

struct DisplayConnection {
    Display* display = XOpenDisplay(nullptr);
    ~DisplayConnection() {
        if (display != nullptr) XCloseDisplay(display);
    }
};

// Reads one 32-bit item, with index counted in such items. A property that is absent or of another
// type gives nothing.
std::optional<unsigned long> cardinal_property(Display* display, Window window, const char* name, long index = 0) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display, name, False);
    if (XGetWindowProperty(display, window, atom, index, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) != Success) {
        return std::nullopt;
    }
    std::optional<unsigned long> value;
    // Xlib hands over format 32 data as an array of long, even where long has 64 bits, hence the
    // cast.
    if (type == XA_CARDINAL && format == 32 && count == 1) value = reinterpret_cast<unsigned long*>(data)[0];
    if (data != nullptr) XFree(data);
    return value;
}

std::string window_title(Display* display, Window window) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr) return {};
    std::string title = name;
    XFree(name);
    return title;
}

// The top-level window that the process `pid` shows, once it is mapped.
std::optional<Window> find_window_of(Display* display, pid_t pid) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<Window> found;
    // Lists only direct children of the root, so a window that a window manager has put inside a
    // frame is not found.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        // An absent process id compares unequal, so windows without the property are passed over.
        if (cardinal_property(display, children[i], "_NET_WM_PID") == static_cast<unsigned long>(pid) &&
            XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable) {
            found = children[i];
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

std::optional<Window> wait_for_window(Display* display, Client& client) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Stops as soon as the client exits, so an early failure is reported without waiting out the
    // full minute.
    while (client.running() && std::chrono::steady_clock::now() < deadline) {
        if (std::optional<Window> window = find_window_of(display, client.pid)) return window;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// The client sets its icon just after the window appears; a slow (sanitized, busy) run can look
// in between.
std::optional<unsigned long> wait_for_cardinal(Display* display, Window window, const char* name, long index) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        std::optional<unsigned long> value = cardinal_property(display, window, name, index);
        if (value || std::chrono::steady_clock::now() >= deadline) return value;
        std::this_thread::sleep_for(50ms);
    }
}

// What a window manager does when the user clicks the close button.
void ask_to_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    // XSendEvent only queues the request; without the flush it could sit in the buffer while the
    // test waits for the client to exit.
    XFlush(display);
}

TEST(Startup, FirstStartCreatesClientIniAndOpensTheWindow) {
    DisplayConnection x;
    ASSERT_NE(x.display, nullptr) << "no X display";
    const testing_support::EwmhDesktop desktop(x.display, {"_NET_WM_ICON", "_NET_WM_NAME"});
    ScratchDir folder{"brenmoor-start"};
    Client client(folder.path, true);

    const std::optional<Window> window = wait_for_window(x.display, client);
    ASSERT_TRUE(window.has_value()) << "no window appeared; stderr: " << client.stderr_text();

    // The file is complete once the window shows, because main loads the settings first. Its width
    // and height are not the size of the client's own window, which is 960 by 640 below.
    EXPECT_EQ(read_file(folder.path / "client.ini"),
              "[client]\r\n"
              "session_token=\r\n"
              "username=\r\n"
              "maximize=true\r\n"
              "borderless=false\r\n"
              "width=1920\r\n"
              "height=1080\r\n"
              "server_url=\r\n"
              "synced_playtest=\r\n"
              "auto_sync=false\r\n"
              "download_limit=0\r\n"
              "synced_slug=\r\n"
              "synced_timestamp=0\r\n"
              "playtest_folder=\r\n");
    EXPECT_EQ(window_title(x.display, *window), "Brenmoor");
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(x.display, *window, &attributes), 0);
    EXPECT_EQ(attributes.width, 960);
    EXPECT_EQ(attributes.height, 640);
    // The icon property holds the chosen image: width, height, then the pixels.
    EXPECT_EQ(wait_for_cardinal(x.display, *window, "_NET_WM_ICON", 0), 256ul);
    // Needs no wait of its own: the width has been read, and the height is part of the same
    // property.
    EXPECT_EQ(cardinal_property(x.display, *window, "_NET_WM_ICON", 1), 256ul);

    ask_to_close(x.display, *window);
    EXPECT_EQ(client.wait_for_exit(), 0);
    // A failed icon decode only prints a note and the client runs on, so exit status 0 would not
    // reveal it.
    const std::string errors = client.stderr_text();
    EXPECT_THAT(errors, testing::Not(testing::HasSubstr("icon"))) << errors;
    EXPECT_FALSE(fs::exists(folder.path / "imgui.ini")) << "nothing but client.ini is written to the folder";
}

// Run without a display: had the client tried to open its window before loading
// client.ini, it would fail with the window's error instead.
TEST(Startup, AnUnloadableClientIniStopsTheClientBeforeTheWindow) {
    struct Case {
        const char* name;
        std::optional<std::string> ini;  // nothing: client.ini is a folder
        std::string stderr_prefix;
    };
    // The unclosed section header fails in parsing, which adds its own prefix; the folder is
    // expected to match only the general one.
    const Case cases[] = {
        {"not INI", "[client\r\n", "failed to load client.ini: parsing client.ini: "},
        {"a folder, not a file", std::nullopt, "failed to load client.ini: "},
    };
    for (const Case& c : cases) {
        ScratchDir folder{"brenmoor-start"};
        if (c.ini) {
            write_file(folder.path / "client.ini", *c.ini);
        } else {
            fs::create_directory(folder.path / "client.ini");
        }
        Client client(folder.path, false);
        // Status 1 means the settings failed; a client that had got as far as the window would end
        // with 2.
        EXPECT_EQ(client.wait_for_exit(), 1) << c.name;
        const std::string errors = client.stderr_text();
        EXPECT_THAT(errors, testing::StartsWith(c.stderr_prefix)) << c.name;
        EXPECT_THAT(errors, testing::EndsWith("\n")) << c.name;
        // The first newline must be the last character. Empty output would pass here, since both
        // sides wrap to the same value, but the two checks above catch it.
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << c.name << ": one line: " << errors;
        if (c.ini) {
            EXPECT_EQ(read_file(folder.path / "client.ini"), *c.ini) << c.name << ": left as it was";
        }
    }
}

TEST(Startup, WithoutADisplayTheClientReportsTheWindowErrorAndFails) {
    ScratchDir folder{"brenmoor-start"};
    Client client(folder.path, false);
    EXPECT_EQ(client.wait_for_exit(), 2);
    const std::string errors = client.stderr_text();
    EXPECT_THAT(errors, testing::StartsWith("could not open the window: initialising GLFW: GLFW error "));
    EXPECT_THAT(errors, testing::EndsWith("\n"));
    EXPECT_TRUE(fs::exists(folder.path / "client.ini")) << "settings are loaded before the window opens";
}

}  // namespace
}  // namespace brenmoor
