#include "app_shell/recovery.h"

#include <fmt/format.h>

#include "common/log.h"
#include "settings/settings_window.h"

namespace vormel::app_shell {

StartRecovery recovery_for_start_error(std::string_view error) {
    if (error == "microphone permission not granted" ||
        error == "accessibility permission not granted")
        return StartRecovery::OpenPermissions;
    if (error == "model not downloaded")
        return StartRecovery::OpenModelStep;
    return StartRecovery::NoRecovery;
}

std::expected<void, std::string> apply_start_recovery(const framework::App& app,
                                                      StartRecovery recovery) {
    switch (recovery) {
        case StartRecovery::OpenPermissions:
            if (auto opened = settings::schedule_open_settings_window(
                    app, settings::SettingsTab::Permissions);
                !opened)
                return std::unexpected("open settings window: " + opened.error());
            return {};
        case StartRecovery::OpenModelStep:
            return open_main_setup_step(app);
        case StartRecovery::NoRecovery:
            break;
    }
    return {};
}

std::expected<void, std::string> open_main_setup_step(const framework::App& app, int step) {
    if (app.is_main_thread()) {
        open_setup_step_on_main_thread(app, step);
        return {};
    }
    auto posted =
        app.run_on_main_thread([app, step] { open_setup_step_on_main_thread(app, step); });
    if (!posted)
        return std::unexpected("schedule setup recovery: " + posted.error());
    return {};
}

void open_setup_step_on_main_thread(const framework::App& app, int step) {
    if (auto sent = app.emit(std::string(kOpenStepEvent), step); !sent)
        log("app shell: setup recovery event failed: {}", sent.error());
    auto window = app.get_window("main");
    if (!window) {
        log_line("app shell: main window unavailable for setup recovery");
        return;
    }
    // A page built again, the window having let its page go while hidden, may miss the event;
    // it takes the step from its query instead.
    if (auto shown = window->show_page(fmt::format("index.html?setupStep={}", step)); !shown)
        log("app shell: main window show failed: {}", shown.error());
    if (auto restored = window->unminimize(); !restored)
        log("app shell: main window unminimize failed: {}", restored.error());
    if (auto focused = window->set_focus(); !focused)
        log("app shell: main window focus failed: {}", focused.error());
}

}  // namespace vormel::app_shell
