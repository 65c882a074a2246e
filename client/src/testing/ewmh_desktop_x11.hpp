// Xvfb runs no window manager, and GLFW uses some window-manager features (the window icon, the
// request for attention) only where a manager says it supports them. An EwmhDesktop announces
// the given features the way a desktop's manager does, for as long as it lives. Include it last:
// Xlib's macros (Status, None, ...) trip over the project's headers.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <initializer_list>
#include <vector>

namespace brenmoor::testing_support {

struct EwmhDesktop {
    Display* display;
    Window check_window;

    EwmhDesktop(Display* d, std::initializer_list<const char*> supported) : display(d) {
        const Window root = DefaultRootWindow(display);
        check_window = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check_window), 1);
        XChangeProperty(display, check_window, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check_window), 1);
        std::vector<Atom> atoms;
        for (const char* name : supported) atoms.push_back(XInternAtom(display, name, False));
        XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
        XSync(display, False);
    }
    EwmhDesktop(const EwmhDesktop&) = delete;
    EwmhDesktop& operator=(const EwmhDesktop&) = delete;
    ~EwmhDesktop() {
        const Window root = DefaultRootWindow(display);
        XDeleteProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False));
        XDeleteProperty(display, root, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
        XDestroyWindow(display, check_window);
        XSync(display, False);
    }
};

}  // namespace brenmoor::testing_support
