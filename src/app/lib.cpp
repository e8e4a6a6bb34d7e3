#include "app/lib.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/commands.h"
#include "app/desktop_shell.h"
#include "app_shell/app_shell.h"
#include "common/files.h"
#include "common/log.h"
#include "engine/engine.h"
#include "framework/global_shortcut/global_shortcut.h"
#include "framework/login_launch/login_launch.h"
#include "framework/opener/opener.h"
#include "framework/paths.h"
#include "model_download/store.h"
#include "platform/audio/audio_input.h"
#include "platform/keyboard/keyboard.h"
#include "platform/permissions/permissions.h"
#include "runtime/runtime.h"
#include "settings/autostart.h"
#include "settings/settings_store.h"
#include "settings/settings_window.h"
#include "shortcut/shortcut.h"
#include "status_hud/status_hud.h"
#include "updater/updater.h"

namespace vormel_lib {

namespace {

using vormel::app_context::AppContext;
using vormel::framework::App;

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void context_failed(const std::string& why) {
    vormel::log("vormel: the generated context failed during creation: {}", why);
    std::exit(101);
}

struct ContextJob {
    const std::function<AppContext()>* build;
    std::optional<AppContext> context;
    std::optional<std::string> failure;
};

void* build_context(void* argument) {
    auto* job = static_cast<ContextJob*>(argument);
    try {
        job->context.emplace((*job->build)());
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "an unknown exception";
    }
    return nullptr;
}

}  // namespace

AppContext build_context_on_thread(const std::function<AppContext()>& build) {
    ContextJob job{&build, std::nullopt, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStack);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, &build_context, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0)
        context_failed(fmt::format("the context thread cannot start: {}", std::strerror(started)));
    pthread_join(thread, nullptr);
    if (job.failure)
        context_failed(*job.failure);
    return std::move(*job.context);
}

std::expected<std::filesystem::path, std::string> instance_lock_path() {
    auto folder = vormel::framework::user_dir(vormel::framework::UserDir::Config,
                                              vormel::app_context::kIdentifier, &std::getenv);
    if (!folder)
        return std::unexpected(folder.error());
    if (auto made = vormel::files::create_directories(*folder); !made)
        return std::unexpected(
            fmt::format("create config dir {}: {}", folder->string(), made.error().message()));
    return *folder / "instance.lock";
}

vormel::framework::Builder builder(std::shared_ptr<vormel::framework::Backend> backend,
                                   vormel::framework::AssetTable assets) {
    vormel::framework::Builder app(std::move(backend));
    // Plugins in this order: URL opener, launch at login, global shortcut, updater.
    app.plugin(std::make_unique<vormel::framework::opener::OpenerPlugin>(
        vormel::app_context::url_policy(vormel::app_context::capability_table())));
    app.plugin(std::make_unique<vormel::framework::login_launch::AutostartPlugin>());
    app.plugin(vormel::framework::global_shortcut::plugin());
    app.plugin(vormel::updater::updater_plugin());
    app.setup(&setup_hook);
    app.invoke_handler(vormel::commands::invoke_handler(
        {.permissions = vormel::platform::permissions::session_permissions()}));
    const auto context = build_context_on_thread(
        [assets] { return vormel::app_context::build_app_context(assets); });
    app.context(vormel::app_context::framework_context(context));
    return app;
}

void run(std::shared_ptr<vormel::framework::Backend> backend, vormel::framework::AssetTable assets,
         std::function<void(App)> after_setup) {
    auto app = builder(std::move(backend), assets);
    if (after_setup)
        app.setup([after_setup = std::move(after_setup)](App ready) {
            auto done = setup_hook(ready);
            if (done)
                after_setup(ready);
            return done;
        });
    vormel::runtime::end_process(app.run(&vormel::app_shell::handle_run_event));
}

std::vector<DictationAction> dictation_actions() {
    using vormel::engine::EnginePhase;
    // Start failures are reported by the engine and the tray themselves, as for the shortcut.
    return {
        {"toggle-dictation", [](App app) { (void)vormel::engine::toggle_dictation(app); }},
        {"start-dictation",
         [](App app) {
             if (vormel::engine::engine_phase(app) == EnginePhase::Idle)
                 (void)vormel::engine::toggle_dictation(app);
         }},
        {"stop-dictation",
         [](App app) {
             const EnginePhase phase = vormel::engine::engine_phase(app);
             if (phase == EnginePhase::Recording || phase == EnginePhase::Processing)
                 vormel::engine::toggle_dictation_stop_task(app);
         }},
    };
}

std::expected<void, std::string> setup_hook(App app) {
    // 1. The settings path; the only step that can stop start-up.
    auto path = vormel::settings::settings_path(app.app_config_dir());
    if (!path)
        return std::unexpected(path.error());
    // 2. Load the settings; never fails.
    auto settings = vormel::settings::SettingsState::load(*path);
    // 3. Make launch at login agree with the loaded launchAtLogin.
    vormel::settings::reconcile_autostart(app, settings.snapshot().general.launch_at_login);
    // The windows' frames in the theme their pages will show, before any window is shown.
    vormel::settings::apply_appearance(app, settings.snapshot().general.appearance);
    // 4. Register the settings state.
    app.manage<vormel::settings::SettingsState>(std::move(settings));
    // 5. Set the models root; without a data directory it stays unset.
    vormel::model_download::store::init(app.app_data_dir());
    // The shell the engine reports to, in place before anything can report.
    app.manage<vormel::shell_calls::ShellLink>(desktop_shell());
    // 6. Register the default engine state.
    // A test program may have registered one with its own services already.
    if (!app.try_state<vormel::engine::EngineState>()) {
        app.manage<vormel::engine::EngineState>(vormel::engine::EngineServices{
            .audio = vormel::platform::audio::default_host(),
            .permissions = vormel::platform::permissions::session_permissions(),
            .keyboard = vormel::platform::keyboard::session_keyboard(),
        });
    }
    // 7. Set up the shell: its state, then the tray.
    vormel::app_shell::platform::setup(app);
    // 8. Register the status HUD state: no phase, not positioned.
    app.manage<vormel::status_hud::StatusHudState>();
    // 9. Register the global shortcut from the settings.
    vormel::shortcut::setup(app);
    // The tray names the shortcut only once it is known to be registered.
    vormel::app_shell::refresh_menu(app);
    // 10. Start the launch-time update check.
    vormel::updater::spawn_launch_check(app);
    return {};
}

}  // namespace vormel_lib
