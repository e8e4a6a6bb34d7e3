#include "x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace vormel::framework::test_support {

using namespace std::chrono_literals;

struct XDisplay::Connection {
    Display* display = nullptr;
};

namespace {

// Windows of other programs come and go between two requests about them; an error about such a
// window must not end the test (Xlib's own handler exits). Errors on other connections (GTK's,
// in the same process) still go to the handler that was there before.
struct QuietErrors {
    std::mutex mutex;
    std::vector<Display*> displays;
    XErrorHandler previous = nullptr;
};

QuietErrors& quiet_errors() {
    static QuietErrors errors;
    return errors;
}

int on_x_error(Display* display, XErrorEvent* error) {
    XErrorHandler previous = nullptr;
    {
        auto& errors = quiet_errors();
        std::lock_guard lock(errors.mutex);
        if (std::find(errors.displays.begin(), errors.displays.end(), display) !=
            errors.displays.end())
            return 0;  // the request fails and reports so through its result
        previous = errors.previous;
    }
    return previous != nullptr ? previous(display, error) : 0;
}

void quiet(Display* display) {
    auto& errors = quiet_errors();
    std::lock_guard lock(errors.mutex);
    errors.displays.push_back(display);
    XErrorHandler current = XSetErrorHandler(&on_x_error);
    if (current != &on_x_error)
        errors.previous = current;
}

void unquiet(Display* display) {
    auto& errors = quiet_errors();
    std::lock_guard lock(errors.mutex);
    std::erase(errors.displays, display);
}

// The whole tree, not only the root's children: a reparenting window manager puts each mapped
// window into a frame of its own, and the frame carries no name.
XWindowId find_below(Display* display, ::Window parent_window, const std::string& title) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    XWindowId found = 0;
    if (XQueryTree(display, parent_window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name != nullptr) {
                if (title == name)
                    found = children[i];
                XFree(name);
            }
        }
        for (unsigned i = 0; i < count && found == 0; ++i)
            found = find_below(display, children[i], title);
        XFree(children);
    }
    return found;
}

XWindowId find(Display* display, const std::string& title) {
    return find_below(display, DefaultRootWindow(display), title);
}

bool viewable(Display* display, XWindowId window) {
    XWindowAttributes attributes{};
    XSync(display, False);
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

XDisplay::XDisplay() : connection_(std::make_unique<Connection>()) {
    connection_->display = XOpenDisplay(nullptr);
    if (connection_->display != nullptr)
        quiet(connection_->display);
}

XDisplay::~XDisplay() {
    if (connection_->display != nullptr) {
        XCloseDisplay(connection_->display);
        unquiet(connection_->display);
    }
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
        if (viewable(connection_->display, window) == mapped)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

XDisplay::Facts XDisplay::facts(XWindowId window) const {
    Display* display = connection_->display;
    XSync(display, False);
    Facts facts;
    auto property = [&](const char* name, Atom type, auto&& use) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False,
                               type, &actual, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (actual != 0 && format == 32)
                use(reinterpret_cast<long*>(data), count);
            XFree(data);
        }
    };
    property("_NET_WM_STATE", XA_ATOM, [&](long* atoms, unsigned long count) {
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(display, static_cast<Atom>(atoms[i]));
            facts.net_wm_state.emplace_back(name);
            XFree(name);
        }
    });
    property("WM_STATE", AnyPropertyType, [&](long* values, unsigned long count) {
        if (count > 0)
            facts.wm_state = values[0];
    });
    {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display),
                               XInternAtom(display, "_NET_CLIENT_LIST", False), 0, 1024, False,
                               XA_WINDOW, &actual, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            const auto* windows = reinterpret_cast<const Window*>(data);
            for (unsigned long i = 0; format == 32 && i < count; ++i)
                facts.in_client_list = facts.in_client_list || windows[i] == window;
            XFree(data);
        }
    }
    property("_NET_WM_WINDOW_OPACITY", XA_CARDINAL, [&](long* values, unsigned long count) {
        if (count > 0)
            facts.opacity = static_cast<unsigned long>(values[0]) & 0xFFFFFFFFUL;
    });
    property("_NET_WM_DESKTOP", XA_CARDINAL, [&](long* values, unsigned long count) {
        if (count > 0)
            facts.desktop = values[0] & 0xFFFFFFFFL;
    });
    // flags, functions, decorations, input mode, status
    property("_MOTIF_WM_HINTS", AnyPropertyType, [&](long* values, unsigned long count) {
        if (count >= 3 && (values[0] & 2) != 0)
            facts.decorated = values[2] != 0;
    });
    if (XWMHints* hints = XGetWMHints(display, window)) {
        if ((hints->flags & InputHint) != 0)
            facts.takes_input = hints->input != False;
        XFree(hints);
    }
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes)) {
        facts.depth = attributes.depth;
        facts.width = static_cast<unsigned>(attributes.width);
        facts.height = static_cast<unsigned>(attributes.height);
        ::Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &facts.x, &facts.y,
                              &child);
    }
    return facts;
}

int XDisplay::input_rectangles(XWindowId window) const {
    XSync(connection_->display, False);
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles =
        XShapeGetRectangles(connection_->display, window, ShapeInput, &count, &ordering);
    if (rectangles != nullptr)
        XFree(rectangles);
    return count;
}

XWindowId XDisplay::find_shown_by_class(const std::string& name) const {
    Display* display = connection_->display;
    XSync(display, False);
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    XWindowId found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == 0; ++i) {
            XClassHint hint{};
            if (!XGetClassHint(display, children[i], &hint))
                continue;
            const bool named = (hint.res_name != nullptr && name == hint.res_name) ||
                               (hint.res_class != nullptr && name == hint.res_class);
            if (hint.res_name != nullptr)
                XFree(hint.res_name);
            if (hint.res_class != nullptr)
                XFree(hint.res_class);
            if (named && viewable(display, children[i]))
                found = children[i];
        }
        XFree(children);
    }
    return found;
}

bool XDisplay::is_viewable(XWindowId window) const {
    return viewable(connection_->display, window);
}

XDisplay::SizeHints XDisplay::size_hints(XWindowId window) const {
    XSync(connection_->display, False);
    SizeHints out;
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(connection_->display, window, &hints, &supplied))
        return out;
    if ((hints.flags & PMinSize) != 0) {
        out.has_min = true;
        out.min_width = hints.min_width;
        out.min_height = hints.min_height;
    }
    if ((hints.flags & PMaxSize) != 0) {
        out.has_max = true;
        out.max_width = hints.max_width;
        out.max_height = hints.max_height;
    }
    return out;
}

XWindowId XDisplay::focused_top_level() const {
    Display* display = connection_->display;
    XSync(display, False);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // PointerRoot (1) and None (0) are no window.
    if (focus == None || focus == PointerRoot)
        return 0;
    const ::Window root_window = DefaultRootWindow(display);
    ::Window current = focus;
    while (true) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            return 0;
        if (children != nullptr)
            XFree(children);
        if (parent == root_window || parent == 0)
            return current;
        current = parent;
    }
}

bool XDisplay::focus_within(XWindowId window) const {
    Display* display = connection_->display;
    XSync(display, False);
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot)
        return false;
    const ::Window root_window = DefaultRootWindow(display);
    for (::Window current = focus; current != 0 && current != root_window;) {
        if (current == window)
            return true;
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count))
            return false;
        if (children != nullptr)
            XFree(children);
        current = parent;
    }
    return false;
}

bool XDisplay::is_above(XWindowId window, XWindowId other) const {
    Display* display = connection_->display;
    XSync(display, False);
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    int window_at = -1;
    int other_at = -1;
    // XQueryTree lists the children bottom first.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == window)
                window_at = static_cast<int>(i);
            if (children[i] == other)
                other_at = static_cast<int>(i);
        }
        XFree(children);
    }
    return window_at >= 0 && other_at >= 0 && window_at > other_at;
}

void XDisplay::raise_and_focus(XWindowId window) const {
    Display* display = connection_->display;
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
}

std::pair<std::string, std::string> XDisplay::wm_class(XWindowId window) const {
    Display* display = connection_->display;
    XSync(display, False);
    XClassHint hint{};
    std::pair<std::string, std::string> names;
    if (XGetClassHint(display, window, &hint) != 0) {
        names = {hint.res_name != nullptr ? hint.res_name : "",
                 hint.res_class != nullptr ? hint.res_class : ""};
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return names;
}

std::vector<XDisplay::Image> XDisplay::icons(XWindowId window) const {
    Display* display = connection_->display;
    XSync(display, False);
    std::vector<Image> found;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0,
                           1L << 20, False, XA_CARDINAL, &actual, &format, &count, &after,
                           &data) != Success ||
        data == nullptr)
        return found;
    // Xlib hands 32-bit items back as longs: width, height, then width * height pixels.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long at = 0; format == 32 && at + 2 <= count;) {
        Image image{static_cast<unsigned>(items[at]), static_cast<unsigned>(items[at + 1]), {}};
        const unsigned long pixels = static_cast<unsigned long>(image.width) * image.height;
        at += 2;
        if (pixels > count - at)
            break;
        for (unsigned long i = 0; i < pixels; ++i)
            image.argb.push_back(static_cast<std::uint32_t>(items[at + i] & 0xFFFFFFFFUL));
        at += pixels;
        found.push_back(std::move(image));
    }
    XFree(data);
    return found;
}

XDisplay::Image XDisplay::contents(XWindowId window) const {
    Display* display = connection_->display;
    XSync(display, False);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.depth != 32)
        return {};
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    Image found{static_cast<unsigned>(image->width), static_cast<unsigned>(image->height), {}};
    found.argb.reserve(std::size_t{found.width} * found.height);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            found.argb.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)));
    XDestroyImage(image);
    return found;
}

}  // namespace vormel::framework::test_support
