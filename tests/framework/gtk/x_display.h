// A second X client, standing in for a window manager: finds top-level windows by title, sends
// them close requests and watches their map state. Xlib's names stay inside x_display.cpp.
#pragma once

#include <memory>
#include <string>

namespace vormel::framework::test_support {

using XWindowId = unsigned long;

class XDisplay {
  public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool connected() const;
    // The top-level window titled `title`, waiting up to five seconds for it; 0 when none.
    XWindowId wait_for(const std::string& title) const;
    // What a window manager sends when the user clicks the close button (WM_DELETE_WINDOW).
    void send_delete(XWindowId window) const;
    // Waits up to two seconds until the window is shown (`mapped`) or not; false on time-out.
    bool becomes_mapped(XWindowId window, bool mapped) const;

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace vormel::framework::test_support
