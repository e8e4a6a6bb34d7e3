#include "framework/global_shortcut/x_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>

namespace vormel::test_support {

namespace {

KeySym symbol(const std::string& key) {
    if (key == "alt")
        return XK_Alt_L;
    if (key == "ctrl")
        return XK_Control_L;
    if (key == "shift")
        return XK_Shift_L;
    if (key == "super")
        return XK_Super_L;
    return XStringToKeysym(key.c_str());
}

unsigned modifier_mask(const std::string& modifier) {
    if (modifier == "alt")
        return Mod1Mask;
    if (modifier == "ctrl")
        return ControlMask;
    if (modifier == "shift")
        return ShiftMask;
    return Mod4Mask;
}

bool g_refused = false;
int record_error(Display*, XErrorEvent* error) {
    g_refused = g_refused || error->error_code == BadAccess;
    return 0;
}

}  // namespace

struct XKeys::Connection {
    Display* display = XOpenDisplay(nullptr);
    std::vector<std::pair<KeyCode, unsigned>> grabs;
    ~Connection() {
        if (display)
            XCloseDisplay(display);
    }
    KeyCode keycode(const std::string& key) const { return XKeysymToKeycode(display, symbol(key)); }
    void fake(const std::string& key, bool pressed) const {
        XTestFakeKeyEvent(display, keycode(key), pressed ? True : False, CurrentTime);
        XSync(display, False);
    }
};

XKeys::XKeys() : connection_(std::make_unique<Connection>()) {}
XKeys::~XKeys() = default;

bool XKeys::connected() const {
    return connection_->display != nullptr;
}

void XKeys::press(const std::vector<std::string>& keys) {
    for (const auto& key : keys)
        connection_->fake(key, true);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        connection_->fake(*it, false);
}

void XKeys::down(const std::string& key) {
    connection_->fake(key, true);
}

void XKeys::up(const std::string& key) {
    connection_->fake(key, false);
}

void XKeys::focus(unsigned long window) {
    XSetInputFocus(connection_->display, window, RevertToParent, CurrentTime);
    XSync(connection_->display, False);
}

void XKeys::num_lock(bool on) {
    // Mod2 is Num Lock on the layouts the tests use.
    XkbLockModifiers(connection_->display, XkbUseCoreKbd, Mod2Mask, on ? Mod2Mask : 0);
    XSync(connection_->display, False);
}

void XKeys::caps_lock(bool on) {
    XkbLockModifiers(connection_->display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XSync(connection_->display, False);
}

bool XKeys::grab(const std::vector<std::string>& modifiers, const std::string& key) {
    Display* d = connection_->display;
    unsigned mask = 0;
    for (const auto& modifier : modifiers)
        mask |= modifier_mask(modifier);
    const KeyCode kc = connection_->keycode(key);
    XSync(d, False);
    g_refused = false;
    XErrorHandler previous = XSetErrorHandler(record_error);
    XGrabKey(d, kc, mask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    XSetErrorHandler(previous);
    if (g_refused)
        return false;
    connection_->grabs.emplace_back(kc, mask);
    return true;
}

void XKeys::ungrab_all() {
    for (auto [kc, mask] : connection_->grabs)
        XUngrabKey(connection_->display, kc, mask, DefaultRootWindow(connection_->display));
    connection_->grabs.clear();
    XSync(connection_->display, False);
}

bool XKeys::set_layout(const std::string& layout) {
    return std::system(("setxkbmap " + layout).c_str()) == 0;
}

}  // namespace vormel::test_support
