// The settings store: the one current document of the running application and settings.json.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/guarded.h"
#include "settings/document.h"

namespace vormel::settings {

// The configuration directory (as the path service names it, or its error text) joined with
// "settings.json", after creating the directory and its missing parents. Errors:
// "resolve app_config_dir: {}" and "create config dir: {}".
std::expected<std::filesystem::path, std::string> settings_path(
    const std::expected<std::filesystem::path, std::string>& config_dir);

class SettingsState {
  public:
    // Never fails and never writes settings.json. A missing file gives the default document, and
    // so does a path that is not a regular file (a directory, a FIFO, a device), which is never
    // opened for reading and left where it is. A file that cannot be read (no permission) or is
    // not a valid document is renamed with ".corrupt", one with an integer schemaVersion above 1
    // with ".bak", and the default document is used. Temporary files that killed writers left
    // beside settings.json are removed.
    static SettingsState load(std::filesystem::path path);

    SettingsState(SettingsState&&) noexcept = default;
    SettingsState& operator=(SettingsState&&) noexcept = default;

    // A deep copy of the current document, which is always the one on disk once an update has
    // succeeded. Stops the program ("settings mutex poisoned") when the lock is poisoned.
    Settings snapshot() const;

    const std::filesystem::path& path() const { return path_; }

  private:
    friend struct SettingsStateAccess;
    SettingsState(std::filesystem::path path, Settings current);

    std::filesystem::path path_;
    std::unique_ptr<Guarded<Settings>> current_;
};

// What an update sets off once the lock is released, in this order. Empty members are skipped.
struct SideEffects {
    // launchAtLogin changed; called with the new value.
    std::function<void(bool launch_at_login)> reconcile_autostart;
    // showStatusOverlay changed.
    std::function<void()> reconcile_status_hud;
    // appearance changed; called with the new value.
    std::function<void(const std::string& appearance)> apply_appearance;
    // Emits the event `name` to every window with a compact JSON payload. A throw is ignored.
    std::function<void(const std::string& name, const std::string& payload)> emit;
};

// Applies `patch` as a JSON merge patch to the current document, validates the result, writes
// it durably, makes it current and then runs `effects`; returns the new document. On any error
// ("apply settings patch: {}", "encode settings: {}", "write settings: {}") the document, the
// file and the directory stay as they were and no effect runs.
std::expected<Settings, std::string> update_settings(SettingsState& state, std::string_view origin,
                                                     const nlohmann::json& patch,
                                                     const SideEffects& effects);

// JSON Merge Patch (RFC 7396): a null member removes the key, an object merges member by
// member, anything else replaces the target.
void merge(nlohmann::json& target, const nlohmann::json& patch);

// Emits "settings-changed" with {"settings": ..., "origin": ...}; a failure is ignored.
void emit_settings_changed(const SideEffects& effects, const Settings& settings,
                           std::string_view origin);

}  // namespace vormel::settings
