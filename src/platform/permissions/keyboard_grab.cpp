#include "platform/permissions/keyboard_grab.h"

#include <algorithm>
#include <array>

#include <X11/Xlib.h>

namespace vormel::platform::permissions {

struct KeyboardGrabProbe::Connection {
    Display* display = nullptr;
    ::Window window = 0;  // input-only, never mapped
    ~Connection() {
        if (window)
            XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
};

KeyboardGrabProbe::KeyboardGrabProbe() = default;
KeyboardGrabProbe::~KeyboardGrabProbe() = default;

KeyboardGrabProbe::Connection* KeyboardGrabProbe::connection() {
    if (connection_)
        return connection_.get();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    auto opened = std::make_unique<Connection>();
    opened->display = display;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    opened->window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0,
                                   InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    connection_ = std::move(opened);
    return connection_.get();
}

bool KeyboardGrabProbe::held_elsewhere() {
    std::lock_guard lock(mutex_);
    Connection* c = connection();
    if (!c)
        return false;
    const int status =
        XGrabKeyboard(c->display, c->window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) {
        // Not expected of an unmapped window; the keyboard goes back at once all the same.
        XUngrabKeyboard(c->display, CurrentTime);
        XFlush(c->display);
    }
    // GrabFrozen: another client's grab holds the keyboard's events back.
    return status == AlreadyGrabbed || status == GrabFrozen;
}

bool KeyboardGrabProbe::any_key_down() {
    std::lock_guard lock(mutex_);
    Connection* c = connection();
    if (!c)
        return false;
    std::array<char, 32> keys{};
    XQueryKeymap(c->display, keys.data());
    return std::any_of(keys.begin(), keys.end(), [](char bits) { return bits != 0; });
}

}  // namespace vormel::platform::permissions
