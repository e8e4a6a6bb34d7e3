#include "app/commands.h"

#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "app_shell/app_shell.h"
#include "app_shell/recovery.h"
#include "common/guarded.h"
#include "engine/engine.h"
#include "model_download/model_download.h"
#include "model_download/store.h"
#include "settings/autostart.h"
#include "settings/settings_window.h"
#include "settings/store.h"
#include "shortcut/shortcut.h"
#include "status_hud/status_hud.h"
#include "updater/updater.h"

namespace vormel::commands {

namespace {

using framework::App;
using framework::Invoke;
using platform::permissions::Permissions;
using platform::permissions::to_string;

constexpr std::array<std::string_view, kCommandCount> kNames = {
    "greet",
    "get_settings",
    "update_settings",
    "open_settings_window",
    "engine_status",
    "start_dictation",
    "toggle_dictation",
    "stop_dictation",
    "status_hud_state",
    "open_model_setup",
    "set_shortcut",
    "microphone_status",
    "request_microphone",
    "accessibility_status",
    "request_accessibility",
    "check_for_updates",
    "install_update",
    "model_status",
    "download_model",
    "cancel_model_download",
    "active_shortcut",
};

std::uint64_t load8(const char* at) noexcept {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

std::uint32_t load4(const char* at) noexcept {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// Equal bytes of two texts of the same length (at least 4), a machine word at a time; the tail
// is one overlapping load ending at the last byte.
bool same_bytes(std::string_view name, std::string_view candidate) noexcept {
    const char* a = name.data();
    const char* b = candidate.data();
    const std::size_t n = name.size();
    if (n < 8)
        return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (load8(a + i) != load8(b + i))
            return false;
    }
    return i == n || load8(a + n - 8) == load8(b + n - 8);
}

template <std::size_t N>
std::optional<Command> first_of(std::string_view name,
                                const std::array<Command, N>& candidates) noexcept {
    for (Command candidate : candidates) {
        if (same_bytes(name, kNames[static_cast<std::size_t>(candidate)]))
            return candidate;
    }
    return std::nullopt;
}

// The settings as a reply, keys in the document's own order.
framework::Json settings_reply(const settings::Settings& settings) {
    return framework::Json::parse(settings::to_compact_text(settings));
}

// What a settings update does after its lock is released.
settings::SideEffects settings_side_effects(const App& app) {
    return {
        .reconcile_autostart = [app](bool wanted) { settings::reconcile_autostart(app, wanted); },
        .reconcile_status_hud = [app] { status_hud::reconcile_settings(app); },
        .emit =
            [app](const std::string& name, const std::string& payload) {
                (void)app.emit(name, framework::Json::parse(payload));
            },
    };
}

// Brings the tray's texts up to date, once the shell is set up.
void refresh_tray(const App& app) {
    if (app.try_state<app_shell::AppShellState>())
        app_shell::refresh_menu(app);
}

// The accelerator registered now, or null when none is.
nlohmann::json active_text(shortcut::ActiveShortcut& active) {
    auto held = active.text.lock();
    if (!held || !**held)
        return nullptr;
    return ***held;
}

nlohmann::json permission(platform::permissions::PermissionStatus status) {
    return std::string(to_string(status));
}

}  // namespace

std::string_view command_name(Command command) {
    return kNames[static_cast<std::size_t>(command)];
}

std::optional<Command> match_command(std::string_view name) noexcept {
    using enum Command;
    // Only names of the table's lengths are compared at all.
    switch (name.size()) {
        case 5:
            return first_of(name, std::array{Greet});
        case 12:
            return first_of(name, std::array{GetSettings, SetShortcut, ModelStatus});
        case 13:
            return first_of(name, std::array{EngineStatus});
        case 14:
            return first_of(name, std::array{StopDictation, InstallUpdate, DownloadModel});
        case 15:
            return first_of(name, std::array{UpdateSettings, StartDictation, ActiveShortcut});
        case 16:
            return first_of(name, std::array{ToggleDictation, StatusHudState, OpenModelSetup});
        case 17:
            return first_of(name, std::array{MicrophoneStatus, CheckForUpdates});
        case 18:
            return first_of(name, std::array{RequestMicrophone});
        case 20:
            return first_of(name, std::array{OpenSettingsWindow, AccessibilityStatus});
        case 21:
            return first_of(name, std::array{RequestAccessibility, CancelModelDownload});
        default:
            return std::nullopt;
    }
}

std::string greet(std::string_view name) {
    return fmt::format("Hello, {}! The Vormel native core is wired up and answering.", name);
}

framework::CommandHandler invoke_handler(Services services) {
    return [services = std::move(services)](Invoke&& call) -> bool {
        const auto command = match_command(call.command);
        if (!command)
            return false;
        Permissions& permissions = *services.permissions;
        switch (*command) {
            case Command::Greet:
                return run_sync(
                    call, [](std::string name) { return greet(name); },
                    PayloadKey<std::string>{"name"});
            case Command::OpenSettingsWindow:
                return run_sync(
                    call,
                    [](App app) -> std::expected<void, std::string> {
                        auto posted = settings::schedule_open_settings_window(app, std::nullopt);
                        if (!posted)
                            return std::unexpected("open settings window: " + posted.error());
                        return {};
                    },
                    AppKey{});
            case Command::MicrophoneStatus:
                return run_sync(call, [&] {
                    return permission(platform::permissions::microphone_permission(
                        permissions.microphone_authorization()));
                });
            case Command::AccessibilityStatus:
                return run_sync(call, [&] {
                    return permission(platform::permissions::accessibility_permission(
                        permissions.accessibility_trusted()));
                });
            case Command::RequestMicrophone:
                // The status is read afresh once the request has been answered.
                return run_async(std::move(call), [permissions = services.permissions] {
                    permissions->request_microphone_access();
                    return permission(platform::permissions::microphone_permission(
                        permissions->microphone_authorization()));
                });
            case Command::SetShortcut:
                return run_sync(
                    call,
                    [](App app, std::shared_ptr<shortcut::ActiveShortcut> active,
                       std::string accelerator) {
                        auto changed = shortcut::set_shortcut(app, *active, accelerator);
                        // Whatever is registered now is what the tray and the pages name.
                        (void)app.emit(std::string(kActiveShortcutEvent), active_text(*active));
                        refresh_tray(app);
                        return changed;
                    },
                    AppKey{}, StateKey<shortcut::ActiveShortcut>{"active"},
                    PayloadKey<std::string>{"accelerator"});
            case Command::ActiveShortcut:
                return run_sync(
                    call,
                    [](std::shared_ptr<shortcut::ActiveShortcut> active) {
                        return active_text(*active);
                    },
                    StateKey<shortcut::ActiveShortcut>{"active"});
            case Command::RequestAccessibility:
                return run_sync(call, [&] {
                    permissions.prompt_accessibility();
                    return permission(platform::permissions::accessibility_permission(
                        permissions.accessibility_trusted()));
                });

            case Command::GetSettings:
                return run_sync(
                    call,
                    [](std::shared_ptr<settings::SettingsState> state) {
                        return settings_reply(state->snapshot());
                    },
                    StateKey<settings::SettingsState>{"state"});
            case Command::UpdateSettings:
                return run_sync(
                    call,
                    [](App app, std::string window, std::shared_ptr<settings::SettingsState> state,
                       nlohmann::json patch) -> Reply {
                        auto updated = settings::update_settings(*state, window, patch,
                                                                 settings_side_effects(app));
                        if (!updated)
                            return std::unexpected(updated.error());
                        // The tray names the shortcut of the settings.
                        refresh_tray(app);
                        return settings_reply(*updated);
                    },
                    AppKey{}, WindowKey{}, StateKey<settings::SettingsState>{"state"},
                    PayloadKey<nlohmann::json>{"patch"});
            case Command::ModelStatus:
                return run_async(std::move(call),
                                 [connection = services.models.connection]() -> Reply {
                                     auto status = model_download::model_status(
                                         model_download::store::models_root(), connection);
                                     if (!status)
                                         return std::unexpected(status.error());
                                     return status->to_json();
                                 });
            case Command::DownloadModel:
                return run_async(
                    std::move(call),
                    [options = services.models](App app) {
                        return model_download::download_model(
                            model_download::store::models_root(),
                            [app](std::string_view event, const nlohmann::ordered_json& payload) {
                                (void)app.emit(std::string(event), payload);
                            },
                            options);
                    },
                    AppKey{});
            case Command::CancelModelDownload:
                return run_sync(call, [] { model_download::cancel_model_download(); });
            case Command::StatusHudState:
                return run_sync(
                    call,
                    [](std::shared_ptr<status_hud::StatusHudState> state) -> nlohmann::json {
                        auto phase = status_hud::status_hud_state(*state);
                        if (!phase)
                            return nullptr;
                        return std::string(shell_calls::to_string(*phase));
                    },
                    StateKey<status_hud::StatusHudState>{"state"});

            case Command::OpenModelSetup:
                return run_sync(
                    call, [](App app) { return app_shell::open_main_setup_step(app); }, AppKey{});

            case Command::EngineStatus:
                return run_sync(
                    call,
                    [](std::shared_ptr<engine::EngineState> state) {
                        return engine::engine_status(*state).to_json();
                    },
                    StateKey<engine::EngineState>{"state"});
            case Command::StartDictation:
                return run_sync(
                    call,
                    [](App app, std::shared_ptr<engine::EngineState> state) {
                        return engine::start_dictation(app, *state);
                    },
                    AppKey{}, StateKey<engine::EngineState>{"state"});
            case Command::ToggleDictation:
                return run_sync(
                    call, [](App app) { return engine::toggle_dictation(app); }, AppKey{});
            case Command::StopDictation:
                // Stopping joins the dictation's threads: never on the main thread.
                return run_async(
                    std::move(call),
                    [](App app, std::shared_ptr<engine::EngineState> state,
                       std::shared_ptr<settings::SettingsState>) {
                        return engine::stop_dictation(app, *state);
                    },
                    AppKey{}, StateKey<engine::EngineState>{"state"},
                    StateKey<settings::SettingsState>{"settings"});

            case Command::CheckForUpdates:
                return run_async(
                    std::move(call),
                    [](App app) -> Reply {
                        auto check = updater::check_for_updates(app);
                        if (!check)
                            return std::unexpected(check.error());
                        return check->to_json();
                    },
                    AppKey{});
            case Command::InstallUpdate:
                runtime::spawn([call = std::move(call)] {
                    auto installed = updater::install_update(call.app);
                    if (!installed) {
                        call.reply.reject(installed.error());
                        return;
                    }
                    // The application restarts into the new version: the page gets no reply,
                    // and the reply is kept so that it is not rejected as dropped meanwhile.
                    static vormel::Guarded<std::vector<framework::InvokeReply>> kept;
                    kept.lock_ignoring_poison()->push_back(call.reply);
                });
                return true;
        }
        return false;
    };
}

}  // namespace vormel::commands
