#include "platform/permissions/keyboard_holder.h"

#include <X11/Xlib.h>

namespace vormel::test_support {

KeyboardHolder::KeyboardHolder() : display_(XOpenDisplay(nullptr)) {}

KeyboardHolder::~KeyboardHolder() {
    if (display_)
        XCloseDisplay(display_);
}

bool KeyboardHolder::grab() {
    if (!display_)
        return false;
    const int status = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync,
                                     GrabModeAsync, CurrentTime);
    XSync(display_, False);
    return status == GrabSuccess;
}

void KeyboardHolder::release() {
    if (!display_)
        return;
    (void)keys_received();
    XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
}

int KeyboardHolder::keys_received() {
    if (!display_)
        return 0;
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress)
            ++keys_;
    }
    return keys_;
}

}  // namespace vormel::test_support
