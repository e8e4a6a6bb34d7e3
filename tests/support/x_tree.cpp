#include "support/x_tree.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <string>

namespace vormel::test_support {

namespace {

// Other programs' windows come and go between two requests about them; an error about one must
// not end the test (Xlib's own handler exits). Errors on other connections go on to the handler
// that was there before.
std::atomic<Display*> quiet_display{nullptr};
XErrorHandler previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* error) {
    if (display == quiet_display.load())
        return 0;  // the request fails and reports so through its result
    return previous_handler != nullptr ? previous_handler(display, error) : 0;
}

bool has_class(Display* display, ::Window window, const std::string& name) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
        return false;
    const bool matches = (hint.res_name != nullptr && name == hint.res_name) ||
                         (hint.res_class != nullptr && name == hint.res_class);
    if (hint.res_name != nullptr)
        XFree(hint.res_name);
    if (hint.res_class != nullptr)
        XFree(hint.res_class);
    return matches;
}

void collect(Display* display, ::Window parent_window, const std::string& name,
             std::vector<XWindow>& found) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent_window, &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i) {
        if (has_class(display, children[i], name))
            found.push_back(children[i]);
        collect(display, children[i], name, found);
    }
    if (children != nullptr)
        XFree(children);
}

// The lowest set bit and the width of a visual's colour mask, to read one channel of a pixel.
std::uint32_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1UL) == 0)
        ++shift;
    const unsigned long max = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<std::uint32_t>(value * 255 / max);
}

}  // namespace

struct XTree::Connection {
    Display* display = nullptr;
};

XTree::XTree() : connection_(std::make_unique<Connection>()) {
    connection_->display = XOpenDisplay(nullptr);
    if (connection_->display == nullptr)
        return;
    quiet_display.store(connection_->display);
    XErrorHandler current = XSetErrorHandler(&on_x_error);
    if (current != &on_x_error)
        previous_handler = current;
}

XTree::~XTree() {
    if (connection_->display == nullptr)
        return;
    quiet_display.store(nullptr);
    XCloseDisplay(connection_->display);
}

bool XTree::connected() const {
    return connection_->display != nullptr;
}

std::vector<XWindow> XTree::with_class(const std::string& name) const {
    std::vector<XWindow> found;
    Display* display = connection_->display;
    collect(display, DefaultRootWindow(display), name, found);
    return found;
}

bool XTree::inside(XWindow window, XWindow ancestor) const {
    Display* display = connection_->display;
    ::Window at = window;
    while (at != 0) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, at, &root, &parent, &children, &count))
            return false;
        if (children != nullptr)
            XFree(children);
        if (parent == ancestor)
            return true;
        if (parent == root)
            return false;
        at = parent;
    }
    return false;
}

std::vector<XWindow> XTree::popups() const {
    Display* display = connection_->display;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    std::vector<XWindow> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) &&
            attributes.override_redirect && attributes.map_state == IsViewable)
            found.push_back(children[i]);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

XWindow XTree::system_tray() const {
    Display* display = connection_->display;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False));
}

XTree::Area XTree::area(XWindow window) const {
    Display* display = connection_->display;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return {};
    ::Window child = 0;
    Area area;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &area.x, &area.y,
                               &child))
        return {};
    area.width = static_cast<unsigned>(attributes.width);
    area.height = static_cast<unsigned>(attributes.height);
    area.viewable = attributes.map_state == IsViewable;
    return area;
}

std::vector<std::uint32_t> XTree::pixels(const Area& area) const {
    Display* display = connection_->display;
    if (area.width == 0 || area.height == 0)
        return {};
    // Read from the root window: what is on the screen there, whichever program drew it.
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width,
                              area.height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    std::vector<std::uint32_t> out;
    out.reserve(std::size_t{area.width} * area.height);
    for (unsigned y = 0; y < area.height; ++y) {
        for (unsigned x = 0; x < area.width; ++x) {
            const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            out.push_back(channel(pixel, image->red_mask) << 16 |
                          channel(pixel, image->green_mask) << 8 |
                          channel(pixel, image->blue_mask));
        }
    }
    XDestroyImage(image);
    return out;
}

}  // namespace vormel::test_support
