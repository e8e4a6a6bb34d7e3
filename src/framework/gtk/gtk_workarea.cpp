// The work area of one monitor. GDK on X11 trusts _NET_WORKAREA only for the primary monitor and
// knows nothing of panels without a window manager, so the panels' struts are read here.
#include "framework/gtk/gtk_internal.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vormel::framework::gtk {

namespace {

struct Box {  // X pixels, end exclusive
    long x0, y0, x1, y1;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The CARDINAL or WINDOW items of a property; empty when it is missing or of another format.
std::vector<unsigned long> long_property(Display* display, ::Window window, const char* name,
                                         Atom type) {
    Atom atom = XInternAtom(display, name, True);
    if (atom == None)
        return {};
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, atom, 0, 4096, False, type, &actual,
                                          &format, &count, &after, &data);
    std::vector<unsigned long> items;
    if (status == Success && actual == type && format == 32 && data != nullptr) {
        // Xlib hands 32-bit items back as longs.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data != nullptr)
        XFree(data);
    return items;
}

std::vector<::Window> clients(Display* display, ::Window root) {
    std::vector<::Window> found;
    for (unsigned long id : long_property(display, root, "_NET_CLIENT_LIST", XA_WINDOW))
        found.push_back(static_cast<::Window>(id));
    if (!found.empty())
        return found;
    // No window manager: the shown children of the root are the clients.
    ::Window parent_return = 0;
    ::Window root_return = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_return, &parent_return, &children, &count) == 0)
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable)
            found.push_back(children[i]);
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

bool overlaps(long a0, long a1, long b0, long b1) {  // [a0, a1] with [b0, b1), a1 inclusive
    return a0 < b1 && a1 >= b0;
}

// Takes the struts of `window` (left, right, top, bottom with their ranges) off `area`.
void subtract_struts(Display* display, ::Window window, long screen_width, long screen_height,
                     Box& area) {
    auto strut = long_property(display, window, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL);
    if (strut.size() < 12) {
        auto plain = long_property(display, window, "_NET_WM_STRUT", XA_CARDINAL);
        if (plain.size() < 4)
            return;
        strut = {plain[0], plain[1],
                 plain[2], plain[3],
                 0,        static_cast<unsigned long>(screen_height - 1),
                 0,        static_cast<unsigned long>(screen_height - 1),
                 0,        static_cast<unsigned long>(screen_width - 1),
                 0,        static_cast<unsigned long>(screen_width - 1)};
    }
    std::array<long, 12> s{};
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<long>(std::min<unsigned long>(strut[i], 1UL << 30));
    const long left = s[0], right = s[1], top = s[2], bottom = s[3];
    if (left > 0 && left > area.x0 && overlaps(s[4], s[5], area.y0, area.y1))
        area.x0 = std::max(area.x0, left);
    if (right > 0 && screen_width - right < area.x1 && overlaps(s[6], s[7], area.y0, area.y1))
        area.x1 = std::min(area.x1, screen_width - right);
    if (top > 0 && top > area.y0 && overlaps(s[8], s[9], area.x0, area.x1))
        area.y0 = std::max(area.y0, top);
    if (bottom > 0 && screen_height - bottom < area.y1 && overlaps(s[10], s[11], area.x0, area.x1))
        area.y1 = std::min(area.y1, screen_height - bottom);
}

std::optional<Box> net_workarea(Display* display, ::Window root) {
    const auto areas = long_property(display, root, "_NET_WORKAREA", XA_CARDINAL);
    const auto current = long_property(display, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    const std::size_t desktop = current.empty() ? 0 : current.front();
    if (areas.size() < 4 * (desktop + 1))
        return std::nullopt;
    const auto* a = &areas[4 * desktop];
    return Box{static_cast<long>(a[0]), static_cast<long>(a[1]), static_cast<long>(a[0] + a[2]),
               static_cast<long>(a[1] + a[3])};
}

Box x11_work_area(GdkDisplay* gdk_display, Box geometry) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    const ::Window root = DefaultRootWindow(display);
    const int screen = DefaultScreen(display);
    const long width = DisplayWidth(display, screen);
    const long height = DisplayHeight(display, screen);
    Box area = geometry;
    // Panels come and go while we ask about them.
    gdk_x11_display_error_trap_push(gdk_display);
    for (::Window client : clients(display, root))
        subtract_struts(display, client, width, height, area);
    const auto published = net_workarea(display, root);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (published) {
        const Box within{std::max(area.x0, published->x0), std::max(area.y0, published->y0),
                         std::min(area.x1, published->x1), std::min(area.y1, published->y1)};
        if (!within.empty())
            area = within;
    }
    return area.empty() ? geometry : area;
}

}  // namespace

GdkRectangle monitor_work_area(GdkMonitor* monitor) {
    GdkDisplay* display = gdk_monitor_get_display(monitor);
    if (!GDK_IS_X11_DISPLAY(display)) {
        GdkRectangle work{};
        gdk_monitor_get_workarea(monitor, &work);
        return work;
    }
    // GDK's rectangles are in its own scaled pixels; X's are device pixels.
    const long scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    const Box geometry{g.x * scale, g.y * scale, (g.x + g.width) * scale, (g.y + g.height) * scale};
    const Box area = x11_work_area(display, geometry);
    return GdkRectangle{static_cast<int>(area.x0 / scale), static_cast<int>(area.y0 / scale),
                        static_cast<int>((area.x1 - area.x0) / scale),
                        static_cast<int>((area.y1 - area.y0) / scale)};
}

}  // namespace vormel::framework::gtk
