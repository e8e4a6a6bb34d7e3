#include "app/commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <vector>

#include <fmt/format.h>

#include "app_context/app_context.h"
#include "app_shell/app_shell.h"
#include "app_shell/recovery.h"
#include "common/guarded.h"
#include "common/log.h"
#include "engine/engine.h"
#include "framework/invoke_bind.h"
#include "model_download/model_download.h"
#include "model_download/store.h"
#include "platform/wayland/wayland_session.h"
#include "runtime/runtime.h"
#include "settings/autostart.h"
#include "settings/settings_store.h"
#include "settings/settings_window.h"
#include "shortcut/shortcut.h"
#include "status_hud/status_hud.h"
#include "updater/updater.h"

namespace vormel::commands {

namespace {

using framework::App;
using framework::AppKey;
using framework::Invoke;
using framework::PayloadKey;
using framework::Reply;
using framework::run_async;
using framework::run_sync;
using framework::StateKey;
using framework::WindowKey;
using platform::permissions::to_string;

// The settings as a reply, keys in the document's own order.
framework::Json settings_reply(const settings::Settings& settings) {
    return framework::Json::parse(settings::to_compact_text(settings));
}

// What a settings update does after its lock is released.
settings::SideEffects settings_side_effects(const App& app) {
    return {
        .reconcile_autostart = [app](bool wanted) { settings::reconcile_autostart(app, wanted); },
        .reconcile_status_hud = [app] { status_hud::reconcile_settings(app); },
        .apply_appearance =
            [app](const std::string& appearance) { settings::apply_appearance(app, appearance); },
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

// Once the engine's model is on disk, a tray line saying it is needed is no longer true.
void forget_model_needed_once_installed(const App& app) {
    const auto root = model_download::store::models_root();
    if (root && model_download::store::resolved_model_in(*root, model_download::kDefaultModelId))
        app_shell::on_model_installed(app);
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

nlohmann::json microphone_status(platform::permissions::Permissions& permissions) {
    return permission(
        platform::permissions::microphone_permission(permissions.microphone_authorization()));
}

nlohmann::json accessibility_status(platform::permissions::Permissions& permissions) {
    return permission(
        platform::permissions::accessibility_permission(permissions.accessibility_trusted()));
}

// One command: its name and what it does with a call; it replies, or starts a task that will.
struct Row {
    std::string_view name;
    bool (*run)(Invoke&& call, const Services& services);
};

constexpr Row kTable[] = {
    {"greet",
     [](Invoke&& call, const Services&) {
         return run_sync(
             call, [](std::string name) { return greet(name); }, PayloadKey<std::string>{"name"});
     }},
    {"get_settings",
     [](Invoke&& call, const Services&) {
         return run_sync(
             call,
             [](std::shared_ptr<settings::SettingsState> state) {
                 return settings_reply(state->snapshot());
             },
             StateKey<settings::SettingsState>{"state"});
     }},
    {"update_settings",
     [](Invoke&& call, const Services&) {
         return run_sync(
             call,
             [](App app, std::string window, std::shared_ptr<settings::SettingsState> state,
                nlohmann::json patch) -> Reply {
                 auto updated =
                     settings::update_settings(*state, window, patch, settings_side_effects(app));
                 if (!updated)
                     return std::unexpected(updated.error());
                 // The tray names the shortcut of the settings.
                 refresh_tray(app);
                 return settings_reply(*updated);
             },
             AppKey{}, WindowKey{}, StateKey<settings::SettingsState>{"state"},
             PayloadKey<nlohmann::json>{"patch"});
     }},
    {"open_settings_window",
     [](Invoke&& call, const Services&) {
         return run_sync(
             call,
             [](App app) -> std::expected<void, std::string> {
                 auto posted = settings::schedule_open_settings_window(app, std::nullopt);
                 if (!posted)
                     return std::unexpected("open settings window: " + posted.error());
                 return {};
             },
             AppKey{});
     }},
    {"engine_status",
     [](Invoke&& call, const Services&) {
         return run_sync(
             call,
             [](std::shared_ptr<engine::EngineState> state) {
                 return engine::engine_status(*state).to_json();
             },
             StateKey<engine::EngineState>{"state"});
     }},
    // A start waits for the sound server, which may be slow to answer: never on the main thread.
    {"start_dictation",
     [](Invoke&& call, const Services&) {
         return run_async(
             std::move(call),
             [](App app, std::shared_ptr<engine::EngineState> state) {
                 return engine::start_dictation(app, *state);
             },
             AppKey{}, StateKey<engine::EngineState>{"state"});
     }},
    {"toggle_dictation",
     [](Invoke&& call, const Services&) {
         return run_async(
             std::move(call),
             [](App app, std::string window) {
                 const bool starting = engine::engine_phase(app) == engine::EnginePhase::Idle;
                 auto toggled = engine::toggle_dictation(app);
                 // The words go where the keyboard focus is, never into our own page: a start
                 // from the main window steps aside, and the window manager gives the focus back
                 // to the window the user was in.
                 if (toggled && starting && window == "main" &&
                     engine::engine_phase(app) == engine::EnginePhase::Recording) {
                     auto posted = app.run_on_main_thread([app, window] {
                         if (auto main = app.get_window(window)) {
                             if (auto stepped = main->minimize(); !stepped)
                                 log("app: the main window could not step aside: {}",
                                     stepped.error());
                         }
                     });
                     if (!posted)
                         log("app: the main window could not step aside: {}", posted.error());
                 }
                 return toggled;
             },
             AppKey{}, WindowKey{});
     }},
    {"stop_dictation",
     [](Invoke&& call, const Services&) {
         // Stopping joins the dictation's threads: never on the main thread.
         return run_async(
             std::move(call),
             [](App app, std::shared_ptr<engine::EngineState> state,
                std::shared_ptr<settings::SettingsState>) {
                 return engine::stop_dictation(app, *state);
             },
             AppKey{}, StateKey<engine::EngineState>{"state"},
             StateKey<settings::SettingsState>{"settings"});
     }},
    {"status_hud_state",
     [](Invoke&& call, const Services&) {
         return run_sync(
             call,
             [](std::shared_ptr<status_hud::StatusHudState> state) -> nlohmann::json {
                 auto phase = status_hud::status_hud_state(*state);
                 if (!phase)
                     return nullptr;
                 return std::string(shell_calls::to_string(*phase));
             },
             StateKey<status_hud::StatusHudState>{"state"});
     }},
    {"open_model_setup",
     [](Invoke&& call, const Services&) {
         return run_sync(
             call, [](App app) { return app_shell::open_main_setup_step(app); }, AppKey{});
     }},
    // The settings window's way to another shortcut: the setup assistant's shortcut step.
    {"open_shortcut_setup",
     [](Invoke&& call, const Services&) {
         return run_sync(
             call,
             [](App app) {
                 return app_shell::open_main_setup_step(app, app_shell::kShortcutSetupStep);
             },
             AppKey{});
     }},
    {"set_shortcut",
     [](Invoke&& call, const Services&) {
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
     }},
    // In a Wayland session a key binding of the desktop is what reaches every window: the
    // command such a binding runs there, null elsewhere.
    {"session_toggle_command",
     [](Invoke&& call, const Services&) {
         return run_sync(call, []() -> nlohmann::json {
             if (!platform::wayland::wayland_session())
                 return nullptr;
             return fmt::format("gapplication action {} toggle-dictation",
                                app_context::kIdentifier);
         });
     }},
    {"active_shortcut",
     [](Invoke&& call, const Services&) {
         return run_sync(
             call,
             [](std::shared_ptr<shortcut::ActiveShortcut> active) { return active_text(*active); },
             StateKey<shortcut::ActiveShortcut>{"active"});
     }},
    // The answer is the sound server's, which may be slow to come: never on the main thread.
    {"microphone_status",
     [](Invoke&& call, const Services& services) {
         return run_async(std::move(call), [permissions = services.permissions] {
             return microphone_status(*permissions);
         });
     }},
    {"request_microphone",
     [](Invoke&& call, const Services& services) {
         // The status is read afresh once the request has been answered.
         return run_async(std::move(call), [permissions = services.permissions] {
             permissions->request_microphone_access();
             return microphone_status(*permissions);
         });
     }},
    {"accessibility_status",
     [](Invoke&& call, const Services& services) {
         return run_sync(call, [&] { return accessibility_status(*services.permissions); });
     }},
    {"request_accessibility",
     [](Invoke&& call, const Services& services) {
         return run_sync(call, [&] {
             services.permissions->prompt_accessibility();
             return accessibility_status(*services.permissions);
         });
     }},
    {"check_for_updates",
     [](Invoke&& call, const Services&) {
         return run_async(
             std::move(call),
             [](App app) -> Reply {
                 auto check = updater::check_for_updates(app);
                 if (!check)
                     return std::unexpected(check.error());
                 return check->to_json();
             },
             AppKey{});
     }},
    {"install_update",
     [](Invoke&& call, const Services&) {
         runtime::spawn([call = std::move(call)] {
             auto installed = updater::install_update(call.app);
             if (!installed) {
                 call.reply.reject(installed.error());
                 return;
             }
             // The application restarts into the new version: the page gets no reply, and the
             // reply is kept so that it is not rejected as dropped meanwhile.
             static vormel::Guarded<std::vector<framework::InvokeReply>> kept;
             kept.lock_ignoring_poison()->push_back(call.reply);
         });
         return true;
     }},
    {"model_status",
     [](Invoke&& call, const Services& services) {
         return run_async(
             std::move(call),
             [connection = services.models.connection](App app) -> Reply {
                 auto status =
                     model_download::model_status(model_download::store::models_root(), connection);
                 if (!status)
                     return std::unexpected(status.error());
                 forget_model_needed_once_installed(app);
                 return status->to_json();
             },
             AppKey{});
     }},
    {"download_model",
     [](Invoke&& call, const Services& services) {
         return run_async(
             std::move(call),
             [options = services.models](App app) {
                 auto installed = model_download::download_model(
                     model_download::store::models_root(),
                     [app](std::string_view event, const nlohmann::ordered_json& payload) {
                         (void)app.emit(std::string(event), payload);
                     },
                     options);
                 if (installed)
                     forget_model_needed_once_installed(app);
                 return installed;
             },
             AppKey{});
     }},
    {"cancel_model_download",
     [](Invoke&& call, const Services&) {
         return run_sync(call, [] { model_download::cancel_model_download(); });
     }},
};

constexpr std::size_t kCount = std::size(kTable);

constexpr std::array<std::string_view, kCount> kNames = [] {
    std::array<std::string_view, kCount> names{};
    for (std::size_t i = 0; i < kCount; ++i)
        names[i] = kTable[i].name;
    return names;
}();

constexpr bool names_are_unique() {
    for (std::size_t i = 0; i < kCount; ++i) {
        for (std::size_t j = i + 1; j < kCount; ++j) {
            if (kNames[i] == kNames[j])
                return false;
        }
    }
    return true;
}
static_assert(names_are_unique(), "two rows of the command table have the same name");

constexpr std::size_t kShortest = std::ranges::min(kNames, {}, &std::string_view::size).size();
constexpr std::size_t kLongest = std::ranges::max(kNames, {}, &std::string_view::size).size();
// same_bytes reads four bytes at least.
static_assert(kShortest >= 4, "command names are at least four bytes long");

// The rows ordered by name length: those of length n are rows[first[n]] to rows[first[n + 1]].
struct ByLength {
    std::array<std::size_t, kCount> rows{};
    std::array<std::size_t, kLongest + 2> first{};
};

constexpr ByLength kByLength = [] {
    ByLength index;
    for (std::string_view name : kNames)
        ++index.first[name.size() + 1];
    for (std::size_t n = 1; n < index.first.size(); ++n)
        index.first[n] += index.first[n - 1];
    std::array<std::size_t, kLongest + 2> next = index.first;
    for (std::size_t i = 0; i < kCount; ++i)
        index.rows[next[kNames[i].size()]++] = i;
    return index;
}();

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

}  // namespace

std::span<const std::string_view> command_names() noexcept {
    return kNames;
}

std::optional<std::size_t> match_command(std::string_view name) noexcept {
    // Only names of the table's lengths are compared at all.
    if (name.size() > kLongest)
        return std::nullopt;
    for (std::size_t k = kByLength.first[name.size()]; k < kByLength.first[name.size() + 1]; ++k) {
        const std::size_t row = kByLength.rows[k];
        if (same_bytes(name, kNames[row]))
            return row;
    }
    return std::nullopt;
}

std::string greet(std::string_view name) {
    return fmt::format("Hello, {}! The Vormel native core is wired up and answering.", name);
}

framework::CommandHandler invoke_handler(Services services) {
    return [services = std::move(services)](Invoke&& call) -> bool {
        const auto row = match_command(call.command);
        if (!row)
            return false;
        return kTable[*row].run(std::move(call), services);
    };
}

}  // namespace vormel::commands
