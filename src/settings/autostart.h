// Launch at login made to agree with the launchAtLogin setting.
#pragma once

#include "framework/app.h"

namespace vormel::settings {

// Registers the application to start at login when `wanted` and it is not registered, removes
// the registration when not `wanted` and it is; otherwise changes nothing. A failed query counts
// as not registered. A failure is printed ("autostart reconcile failed: {}") and goes no
// further. The launch-at-login service must be registered (the autostart plugin does it).
void reconcile_autostart(const framework::App& app, bool wanted);

}  // namespace vormel::settings
