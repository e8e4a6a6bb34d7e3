#include <memory>
#include <mutex>

#include <X11/Xlib.h>

#include "platform/permissions/keyboard_grab.h"
#include "platform/permissions/permissions.h"

namespace vormel::platform::permissions {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

class LinuxPermissions final : public Permissions {
  public:
    int microphone_authorization() override { return sound_server_microphone_authorization(); }
    void request_microphone_access() override {}
    bool accessibility_trusted() override {
        // Synthetic keys go through XTEST on the display the desktop runs on. The connection is
        // opened once, and the server asked once what it offers, which does not change while the
        // connection lasts: the check comes before every typed segment, and a new connection or
        // a round trip to a busy server cost more than the typing itself.
        std::lock_guard lock(mutex_);
        if (!display_) {
            display_.reset(XOpenDisplay(nullptr));
            if (!display_)
                return false;
            int opcode = 0, event = 0, error = 0;
            xtest_ = XQueryExtension(display_.get(), "XTEST", &opcode, &event, &error) != 0;
        }
        return xtest_;
    }
    void prompt_accessibility() override {}
    // A hotkey's grab (ours among them: the shortcut that starts dictation) lasts only while its
    // key is held, so a grab seen with a key down does not refuse a start; typing still waits.
    bool secure_input_enabled() override {
        return !grab_probe_.any_key_down() && grab_probe_.held_elsewhere();
    }
    bool keyboard_held_elsewhere() override { return grab_probe_.held_elsewhere(); }

  private:
    std::mutex mutex_;
    DisplayPtr display_;
    bool xtest_ = false;
    KeyboardGrabProbe grab_probe_;
};

}  // namespace

std::shared_ptr<Permissions> linux_permissions() {
    return std::make_shared<LinuxPermissions>();
}

}  // namespace vormel::platform::permissions
