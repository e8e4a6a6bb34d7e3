// The gates in a Wayland session whose compositor types for us.
#include <memory>

#include "platform/permissions/permissions.h"
#include "platform/wayland/wayland_session.h"

namespace vormel::platform::permissions {

namespace {

namespace wl = vormel::platform::wayland;

class WaylandPermissions final : public Permissions {
  public:
    explicit WaylandPermissions(bool trusted) : trusted_(trusted) {}
    int microphone_authorization() override { return sound_server_microphone_authorization(); }
    void request_microphone_access() override {}
    // What the compositor announces does not change while it runs.
    bool accessibility_trusted() override { return trusted_; }
    void prompt_accessibility() override {}
    // A locker takes every key through the inhibitor; keys typed now would go into it (and a
    // newline would submit them as a password).
    bool secure_input_enabled() override { return wl::input_inhibited_elsewhere(); }

  private:
    bool trusted_;
};

}  // namespace

std::shared_ptr<Permissions> wayland_permissions() {
    const auto offers = wl::compositor_offers();
    return std::make_shared<WaylandPermissions>(offers && wl::types_through_compositor(*offers));
}

std::shared_ptr<Permissions> session_permissions() {
    if (const auto offers = wl::compositor_offers();
        offers && wl::types_through_compositor(*offers))
        return std::make_shared<WaylandPermissions>(true);
    return linux_permissions();
}

}  // namespace vormel::platform::permissions
