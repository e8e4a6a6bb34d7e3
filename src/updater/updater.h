// Keeping the application current: the launch-time check, the check and install commands, and
// the "update-available" event.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/builder.h"
#include "framework/json.h"
#include "framework/update_service/update_service.h"

namespace vormel::updater {

// The feed's URL template. Registered by tests to point at another host; unregistered, the build's
// update host is used (none when the build has no update host).
struct UpdateSource {
    std::optional<std::string> endpoint_template;
};

// The build's endpoint template, nullopt when the build sets no update host.
std::optional<std::string> default_endpoint_template();

// The framework plugin with the application's public key.
std::unique_ptr<framework::Plugin> updater_plugin();

// An updater, nullopt when no update host is configured, or an error text.
using UpdaterOutcome =
    std::expected<std::optional<framework::update_service::Updater>, std::string>;
UpdaterOutcome build_updater(const framework::App& app);

// Writes "vormel {} starting" and, when the settings allow it and setup is finished, starts
// launch_update_check on the runtime.
void spawn_launch_check(const framework::App& app);
// Checks once and reports a newer version on standard error and as "update-available".
void launch_update_check(framework::App app);

struct UpdateCheck {
    std::string status;  // "not-configured", "up-to-date" or "available"
    std::string current_version;
    std::optional<std::string> available_version;
    std::optional<std::string> notes;
    framework::Json to_json() const;
};

std::expected<UpdateCheck, std::string> check_for_updates(const framework::App& app);

// The updater's own state in the application: whether an installation runs. Registered by the
// first install_update of the application and changed only by it (tests preset it).
struct InstallState {
    std::atomic<bool> in_flight{false};
};

// Refuses while dictating or installing, then checks, downloads, verifies and installs. Success
// asks the application to restart into the new version (in_flight stays set until it does).
std::expected<void, std::string> install_update(const framework::App& app);

}  // namespace vormel::updater
