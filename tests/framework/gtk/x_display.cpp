#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace vormel::framework::test_support {

using namespace std::chrono_literals;

struct XDisplay::Connection {
    Display* display = nullptr;
};

namespace {

XWindowId find(Display* display, const std::string& title) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    XWindowId found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name != nullptr) {
                if (title == name)
                    found = children[i];
                XFree(name);
            }
        }
        XFree(children);
    }
    return found;
}

bool is_viewable(Display* display, XWindowId window) {
    XWindowAttributes attributes{};
    XSync(display, False);
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

XDisplay::XDisplay() : connection_(std::make_unique<Connection>()) {
    connection_->display = XOpenDisplay(nullptr);
}

XDisplay::~XDisplay() {
    if (connection_->display != nullptr)
        XCloseDisplay(connection_->display);
}

bool XDisplay::connected() const {
    return connection_->display != nullptr;
}

XWindowId XDisplay::wait_for(const std::string& title) const {
    for (int i = 0; i < 500; ++i) {
        if (XWindowId window = find(connection_->display, title))
            return window;
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

void XDisplay::send_delete(XWindowId window) const {
    Display* display = connection_->display;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

bool XDisplay::becomes_mapped(XWindowId window, bool mapped) const {
    for (int i = 0; i < 200; ++i) {
        if (is_viewable(connection_->display, window) == mapped)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

}  // namespace vormel::framework::test_support
