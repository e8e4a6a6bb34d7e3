// The desktop shell: the registered AppShellState, the tray icon with its menu kept in step with
// the engine's phase, and the run events that turn a window's close into hiding it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/tray_icon.h"
#include "common/guarded.h"
#include "framework/app.h"
#include "framework/builder.h"
#include "framework/tray.h"

namespace vormel::app_shell {

inline constexpr std::string_view kTrayId = "vormel-tray";
inline constexpr std::string_view kStatusItem = "tray-status";
inline constexpr std::string_view kToggleItem = "tray-toggle-dictation";
inline constexpr std::string_view kLanguageItem = "tray-language";
inline constexpr std::string_view kOpenSettingsItem = "tray-open-settings";
inline constexpr std::string_view kQuitItem = "tray-quit";
inline constexpr std::string_view kMainWindow = "main";

// Time as the shell sees it: the "Listening" clock and the pauses of its background tasks.
struct ShellClock {
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<void(std::chrono::nanoseconds)> sleep;  // unset: the runtime's sleep
};

// The live tray: the icon and the ids of the two items that change.
struct TrayState {
    framework::TrayIcon tray_icon;
    std::string status_item;
    std::string toggle_item;
};

// The registered shell object; every field has a lock of its own and no two are held at once.
struct AppShellState {
    explicit AppShellState(ShellClock clock_ = {}) : clock(std::move(clock_)) {}

    Guarded<std::optional<std::chrono::steady_clock::time_point>> recording_started;
    Guarded<std::optional<TrayState>> tray;
    Guarded<std::optional<TrayVisual>> tray_visual;
    Guarded<std::optional<std::string>> last_error;
    std::atomic<bool> quitting{false};
    // A panel shows the tray icon; without one the main window stands in for it.
    std::atomic<bool> tray_shown{false};
    const ShellClock clock;
};

// What the tray's Start/Stop item calls, for programs that run the shell over a scripted engine;
// registered before the shell is set up. Without one the item calls engine::toggle_dictation.
struct MenuToggle {
    std::function<std::expected<void, std::string>(const framework::App&)> toggle;
};

// The shell's own start-up, not the system layer vormel::platform.
namespace platform {
// Registers AppShellState (with `clock`), builds the tray and brings menu and icon up to date.
// Never fails: a tray that cannot be built is logged and the application goes on without one.
void setup(framework::App app, ShellClock clock = {});
}  // namespace platform

// Recomputes the status line, toggle item, tooltip and icon from the engine phase. Any thread;
// off the main thread it waits for the tray to apply the change, holding no lock meanwhile.
void refresh_menu(const framework::App& app);
// Stores or clears the error the status line shows; does not refresh.
void set_last_error(const framework::App& app, std::optional<std::string> error);
// The model is installed now: a status line saying it was needed is no longer true and goes.
// Does nothing before the shell is set up. Any thread.
void on_model_installed(const framework::App& app);
// A phase report of the engine ("recording", "processing", "transcribing", "done", "error").
void on_engine_phase(const framework::App& app, std::string_view phase);
// Forgets when the current recording began.
void clear_recording_started(const framework::App& app);
// Shows the tray icon again and redraws it; logs when the desktop cannot show it. While no panel
// shows it, the main window carries "Settings..." and "Quit" in its title bar, and a main window
// hidden into the tray comes back to the task list minimised.
void reconcile_runtime(const framework::App& app);
// The run-event callback: close requests hide windows until the application quits; while no
// panel shows the tray, closing the main window minimises it, so it stays in the task list.
void handle_run_event(const framework::App& app, framework::RunEvent& event);

void handle_tray_menu_event(const framework::App& app, const std::string& item_id);
void handle_tray_icon_event(const framework::App& app, const framework::TrayIconEvent& event);

// A ticker that refreshes the menu every second while the engine records or processes.
void spawn_timer(const framework::App& app);
// After a short pause, toggles the dictation and shows a refused start's recovery in the tray.
void toggle_dictation_from_menu(framework::App app);

// The accelerator as a Linux desktop prints it, one spelling for the same keys: "Alt+Space" and
// " alt + space " read "Alt Space", "Command+Control+D" reads "Ctrl Super D".
std::string shortcut_label(const std::optional<std::string>& accelerator);
// What the toggle item names after its label: the shortcut of the settings when it is the one
// registered, in whatever spelling (or nothing is known of registration yet), else that it is
// unavailable.
inline constexpr std::string_view kShortcutUnavailable = "(shortcut unavailable)";
std::string toggle_shortcut_text(const framework::App& app);
// "m:ss" with the minutes unwrapped.
std::string listening_time(std::chrono::seconds elapsed);

}  // namespace vormel::app_shell
