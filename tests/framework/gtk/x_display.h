// A second X client, standing in for a window manager: finds top-level windows by title, sends
// them close requests and watches their map state. Xlib's names stay inside x_display.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vormel::framework::test_support {

using XWindowId = unsigned long;

class XDisplay {
  public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool connected() const;
    // The window titled `title` (in its frame or not), waiting up to five seconds for it; 0 when
    // none.
    XWindowId wait_for(const std::string& title) const;
    // What a window manager sends when the user clicks the close button (WM_DELETE_WINDOW).
    void send_delete(XWindowId window) const;
    // Waits up to two seconds until the window is shown (`mapped`) or not; false on time-out.
    bool becomes_mapped(XWindowId window, bool mapped) const;

    // What the window tells a window manager about itself, read back from the X server.
    struct Facts {
        std::vector<std::string> net_wm_state;  // atom names of _NET_WM_STATE
        long desktop = -1;                      // _NET_WM_DESKTOP; 0xFFFFFFFF: every workspace
        bool takes_input = true;                // WM_HINTS input field
        bool decorated = true;                  // _MOTIF_WM_HINTS decorations
        int depth = 0;                          // of its visual; 32 has an alpha channel
        int x = 0, y = 0;                       // top-left, relative to the root window
        unsigned width = 0, height = 0;
        long wm_state = -1;           // WM_STATE: 0 withdrawn, 1 normal, 3 iconic; -1 none
        bool in_client_list = false;  // listed in the root's _NET_CLIENT_LIST (task lists)
        // _NET_WM_WINDOW_OPACITY for a compositor, 0 (clear) to 0xFFFFFFFF; none: opaque
        std::optional<unsigned long> opacity;
    };
    Facts facts(XWindowId window) const;
    // The number of rectangles in the window's input shape: 0 lets every pointer event through.
    int input_rectangles(XWindowId window) const;

    // The shown top-level window whose WM_CLASS instance or class is `name`; 0 when none. Finds
    // windows without a title; the hidden leader window GTK makes per program is skipped.
    XWindowId find_shown_by_class(const std::string& name) const;
    // Whether the window is shown (viewable) right now.
    bool is_viewable(XWindowId window) const;

    // WM_NORMAL_HINTS: a window a window manager must not resize has min size == max size.
    struct SizeHints {
        bool has_min = false, has_max = false;
        int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
    };
    SizeHints size_hints(XWindowId window) const;

    // The window that has the keyboard focus (itself, or the top-level holding the focused
    // window); 0 when none.
    XWindowId focused_top_level() const;
    // True when the window that has the keyboard focus is `window` or lies inside it (a window
    // manager may focus the client window inside its frame).
    bool focus_within(XWindowId window) const;
    // True when `window` is above `other` in the root window's stacking order.
    bool is_above(XWindowId window, XWindowId other) const;
    // What a window manager does when the user clicks a window: raises it and focuses it.
    void raise_and_focus(XWindowId window) const;

    // WM_CLASS: the instance and the class name; empty when the window has none.
    std::pair<std::string, std::string> wm_class(XWindowId window) const;
    // An image as 0xAARRGGBB, rows from the top.
    struct Image {
        unsigned width = 0, height = 0;
        std::vector<std::uint32_t> argb;
    };
    // The icons of _NET_WM_ICON, in the order the window lists them.
    std::vector<Image> icons(XWindowId window) const;
    // The window's own pixels with their alpha, as its 32-bit visual holds them (an ARGB window
    // has a buffer of its own); empty when the window is gone or has no alpha.
    Image contents(XWindowId window) const;

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace vormel::framework::test_support
