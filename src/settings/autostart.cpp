#include "settings/autostart.h"

#include "common/log.h"
#include "framework/login_launch/login_launch.h"

namespace vormel::settings {

void reconcile_autostart(const framework::App& app, bool wanted) {
    const auto service = app.state<framework::login_launch::AutoLaunch>();
    const bool registered = service->is_enabled().value_or(false);
    std::expected<void, std::string> done;
    if (wanted && !registered)
        done = service->enable();
    else if (!wanted && registered)
        done = service->disable();
    if (!done)
        vormel::log("autostart reconcile failed: {}", done.error());
}

}  // namespace vormel::settings
