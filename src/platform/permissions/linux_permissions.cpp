#include <memory>

#include <X11/Xlib.h>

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
        // Synthetic keys go through XTEST on the display the desktop runs on.
        DisplayPtr display(XOpenDisplay(nullptr));
        if (!display)
            return false;
        int opcode = 0, event = 0, error = 0;
        return XQueryExtension(display.get(), "XTEST", &opcode, &event, &error) != 0;
    }
    void prompt_accessibility() override {}
    bool secure_input_enabled() override { return false; }
};

}  // namespace

std::shared_ptr<Permissions> linux_permissions() {
    return std::make_shared<LinuxPermissions>();
}

}  // namespace vormel::platform::permissions
