#include <memory>
#include <mutex>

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
    int microphone_authorization() override { return kMicrophoneAuthorized; }
    void request_microphone_access() override {}
    bool accessibility_trusted() override {
        // Synthetic keys go through XTEST on the display the desktop runs on. The connection is
        // opened once: the check comes before every typed segment, and a new connection cost
        // more than the typing itself.
        std::lock_guard lock(mutex_);
        if (!display_)
            display_.reset(XOpenDisplay(nullptr));
        if (!display_)
            return false;
        int opcode = 0, event = 0, error = 0;
        return XQueryExtension(display_.get(), "XTEST", &opcode, &event, &error) != 0;
    }
    void prompt_accessibility() override {}
    bool secure_input_enabled() override { return false; }

  private:
    std::mutex mutex_;
    DisplayPtr display_;
};

}  // namespace

std::shared_ptr<Permissions> linux_permissions() {
    return std::make_shared<LinuxPermissions>();
}

}  // namespace vormel::platform::permissions
