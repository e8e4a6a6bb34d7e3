// The X window tree and the screen's pixels as a second client sees them: which window holds
// which, where a window is on the screen and what is drawn there. For desktop tests of trays,
// whose icons live inside other programs' windows. Xlib's names stay inside x_tree.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vormel::test_support {

using XWindow = unsigned long;

class XTree {
  public:
    XTree();
    ~XTree();
    XTree(const XTree&) = delete;
    XTree& operator=(const XTree&) = delete;

    bool connected() const;

    // Every window anywhere in the tree whose WM_CLASS instance or class is `name`, in tree order.
    std::vector<XWindow> with_class(const std::string& name) const;
    // True when `window` lies somewhere below `ancestor`.
    bool inside(XWindow window, XWindow ancestor) const;
    // The shown override-redirect windows at the top of the tree: open menus, tooltips.
    std::vector<XWindow> popups() const;
    // The owner of the system tray selection of the default screen; 0 when there is no tray.
    XWindow system_tray() const;

    struct Area {
        int x = 0, y = 0;  // relative to the root window
        unsigned width = 0, height = 0;
        bool viewable = false;
    };
    // Where the window is on the screen; a window that is gone is not viewable and has no size.
    Area area(XWindow window) const;
    // What the screen shows in `area` as 0xRRGGBB, row by row; empty when it cannot be read.
    std::vector<std::uint32_t> pixels(const Area& area) const;

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace vormel::test_support
