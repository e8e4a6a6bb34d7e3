#include "app_shell/app_shell.h"

#include <fmt/format.h>

#include "app_shell/recovery.h"
#include "common/log.h"
#include "engine/engine.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "settings/settings_window.h"
#include "shortcut/shortcut.h"

namespace vormel::app_shell {

namespace {

using framework::App;
using namespace std::chrono_literals;

constexpr auto kTick = 1s;
constexpr auto kMenuTogglePause = 75ms;
// The status line of a start refused for want of a model; it stays until the model is there.
constexpr std::string_view kModelNeeded = "Model needed - opened setup";

using engine::EnginePhase;

// The phase byte as the tray reads it.
EnginePhase read_phase(const App& app) {
    return app.state<engine::EngineState>()->phase->load(std::memory_order_acquire);
}

void pause(const AppShellState& shell, std::chrono::nanoseconds duration) {
    if (shell.clock.sleep)
        shell.clock.sleep(duration);
    else
        runtime::sleep_for(duration);
}

std::optional<TrayState> tray_copy(AppShellState& shell) {
    auto tray = shell.tray.lock();
    if (!tray || !**tray)
        return std::nullopt;
    return **tray;
}

void set_recording_started(AppShellState& shell,
                           std::optional<std::chrono::steady_clock::time_point> value) {
    if (auto started = shell.recording_started.lock())
        **started = value;
}

// Clears the start instant if it is still `seen`: a newer recording's instant stays.
void clear_recording_started_if(AppShellState& shell, std::chrono::steady_clock::time_point seen) {
    if (auto started = shell.recording_started.lock(); started && **started == seen)
        **started = std::nullopt;
}

// While the engine is idle no recording runs: an instant still held is from a dictation whose end
// never reached the shell, and the next one must not count from it. The instant is read before
// the phase, so a start that reports in between keeps its own.
void forget_ended_recording(const App& app, AppShellState& shell) {
    std::optional<std::chrono::steady_clock::time_point> held;
    if (auto started = shell.recording_started.lock())
        held = **started;
    if (held && read_phase(app) == EnginePhase::Idle)
        clear_recording_started_if(shell, *held);
}

framework::Menu tray_menu() {
    using framework::MenuItem;
    using framework::MenuSeparator;
    return framework::Menu{{
        MenuItem{std::string(kStatusItem), "Idle", false, std::nullopt},
        MenuSeparator{},
        MenuItem{std::string(kToggleItem), "Start Dictation", true, std::nullopt},
        MenuItem{std::string(kLanguageItem), "Language: Auto-detect", false, std::nullopt},
        MenuSeparator{},
        MenuItem{std::string(kOpenSettingsItem), "Settings...", true, std::nullopt},
        // Linux menus print the quit key as Ctrl+Q.
        MenuItem{std::string(kQuitItem), "Quit Vormel", true, "Ctrl+Q"},
    }};
}

// The main window's title-bar menu while no tray is shown; its items act as the tray's.
framework::Menu window_menu() {
    using framework::MenuItem;
    return framework::Menu{{
        MenuItem{std::string(kOpenSettingsItem), "Settings...", true, std::nullopt},
        framework::MenuSeparator{},
        MenuItem{std::string(kQuitItem), "Quit", true, std::nullopt},
    }};
}

std::optional<framework::TrayIcon> build_tray(const App& app) {
    framework::TrayOptions options;
    options.id = std::string(kTrayId);
    options.icon = tray_icon_image(TrayVisual::Idle);
    options.icon_is_template = true;
    options.tooltip = "Vormel";
    options.menu = tray_menu();
    options.menu_on_left_click = true;
    options.on_menu_event = [](App handle, const std::string& id) {
        handle_tray_menu_event(handle, id);
    };
    options.on_tray_icon_event = [](App handle, const framework::TrayIconEvent& event) {
        handle_tray_icon_event(handle, event);
    };
    options.on_shown_changed = [](App handle, bool) { reconcile_runtime(handle); };
    try {
        auto tray = app.create_tray(std::move(options));
        if (!tray) {
            log("app shell: failed to create tray; keeping the main window reachable: {}",
                tray.error());
            return std::nullopt;
        }
        return *tray;
    } catch (...) {
        log("app shell: panic while creating tray; keeping the main window reachable: {}",
            settings::panic_payload_message(std::current_exception()));
        return std::nullopt;
    }
}

}  // namespace

std::string shortcut_label(const std::optional<std::string>& accelerator) {
    std::string label = accelerator.value_or(std::string(shortcut::kDefaultAccelerator));
    // Every spelling of the same keys reads alike.
    if (auto canonical = shortcut::canonical_label(label, " "))
        return *canonical;
    // A text the shortcut cannot take is named as it stands.
    auto replace_all = [](const std::string& text, std::string_view from, std::string_view to) {
        std::string out;
        std::size_t at = 0;
        for (auto found = text.find(from); found != std::string::npos;
             found = text.find(from, at)) {
            out.append(text, at, found - at);
            out.append(to);
            at = found + from.size();
        }
        out.append(text, at);
        return out;
    };
    label = replace_all(label, "Alt+", "Alt ");
    label = replace_all(label, "Control+", "Ctrl ");
    label = replace_all(label, "Command+", "Super ");
    return replace_all(label, "+", " ");
}

std::string toggle_shortcut_text(const App& app) {
    const auto accelerator =
        app.state<settings::SettingsState>()->snapshot().dictation.shortcut.accelerator;
    // Before the shortcut is set up nothing is known: the settings are named as they stand.
    if (auto active = app.try_state<shortcut::ActiveShortcut>()) {
        const std::string wanted = accelerator.value_or(std::string(shortcut::kDefaultAccelerator));
        auto held = active->text.lock();
        if (!held || !**held || !shortcut::same_shortcut(***held, wanted))
            return std::string(kShortcutUnavailable);
    }
    return shortcut_label(accelerator);
}

std::string listening_time(std::chrono::seconds elapsed) {
    const auto total = std::max<std::int64_t>(0, elapsed.count());
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

namespace platform {

void setup(App app, ShellClock clock) {
    app.manage<AppShellState>(std::move(clock));
    auto shell = app.state<AppShellState>();
    if (auto icon = build_tray(app)) {
        auto tray = shell->tray.lock();
        if (!tray) {
            log_line("app shell: tray state lock poisoned; tray unavailable");
            // Nothing holds the icon any more: take it off the desktop.
            (void)icon->set_visible(false);
        } else {
            **tray = TrayState{*icon, std::string(kStatusItem), std::string(kToggleItem)};
        }
    }
    reconcile_runtime(app);
    refresh_menu(app);
}

}  // namespace platform

void refresh_menu(const App& app) {
    const EnginePhase phase = read_phase(app);
    auto shell = app.state<AppShellState>();
    forget_ended_recording(app, *shell);
    if (!tray_copy(*shell))
        return;
    std::optional<std::string> error;
    if (auto held = shell->last_error.lock())
        error = **held;

    std::string status;
    std::string toggle;
    switch (phase) {
        case EnginePhase::Recording:
            toggle = "Stop Dictation";
            if (error) {
                status = "Error: " + *error;
            } else {
                std::chrono::seconds elapsed{0};
                if (auto started = shell->recording_started.lock(); started && **started) {
                    elapsed = std::chrono::duration_cast<std::chrono::seconds>(shell->clock.now() -
                                                                               ***started);
                }
                status = "Listening " + listening_time(elapsed);
            }
            break;
        case EnginePhase::Processing:
            toggle = "Stop Dictation";
            status = error ? "Error: " + *error : "Processing...";
            break;
        case EnginePhase::Transcribing:
            toggle = "Decoding...";
            status = "Decoding...";
            break;
        case EnginePhase::Idle:
            toggle = "Start Dictation";
            status = error ? "Error: " + *error : "Idle";
            break;
    }
    const std::string tooltip = "Vormel - " + status;

    apply_tray_visual(app, phase);

    // Framework calls wait for the main thread when made elsewhere: no lock is held here.
    auto tray = tray_copy(*shell);
    if (!tray)
        return;
    (void)tray->tray_icon.set_item_text(tray->status_item, status);
    (void)tray->tray_icon.set_item_text(tray->toggle_item,
                                        toggle + "  " + toggle_shortcut_text(app));
    (void)tray->tray_icon.set_item_enabled(tray->toggle_item, phase != EnginePhase::Transcribing);
    (void)tray->tray_icon.set_tooltip(tooltip);
}

void set_last_error(const App& app, std::optional<std::string> error) {
    if (auto held = app.state<AppShellState>()->last_error.lock())
        **held = std::move(error);
}

void on_model_installed(const App& app) {
    auto shell = app.try_state<AppShellState>();
    if (!shell)
        return;
    bool cleared = false;
    if (auto held = shell->last_error.lock()) {
        std::optional<std::string>& line = **held;
        if (line && line->starts_with(kModelNeeded)) {
            line.reset();
            cleared = true;
        }
    }
    if (cleared)
        refresh_menu(app);
}

void clear_recording_started(const App& app) {
    set_recording_started(*app.state<AppShellState>(), std::nullopt);
}

void on_engine_phase(const App& app, std::string_view phase) {
    auto shell = app.state<AppShellState>();
    if (phase == "recording") {
        set_last_error(app, std::nullopt);
        const auto started = shell->clock.now();
        set_recording_started(*shell, started);
        // A report that arrives after its dictation was stopped (a stop that came while the
        // start was still opening the microphone, or while a segment returned to recording)
        // must not leave its instant for the next dictation to count from. Checked after the
        // write: a stop that moves the phase later clears it with its own report.
        if (const auto now = read_phase(app);
            now != EnginePhase::Recording && now != EnginePhase::Processing)
            clear_recording_started_if(*shell, started);
        spawn_timer(app);
    } else if (phase == "processing") {
        set_last_error(app, std::nullopt);
    } else if (phase == "transcribing" || phase == "done") {
        set_last_error(app, std::nullopt);
        set_recording_started(*shell, std::nullopt);
    } else if (phase == "error") {
        set_recording_started(*shell, std::nullopt);
    }
    refresh_menu(app);
}

void spawn_timer(const App& app) {
    runtime::spawn([app] {
        auto shell = app.state<AppShellState>();
        for (;;) {
            pause(*shell, kTick);
            const auto phase = read_phase(app);
            if (phase != EnginePhase::Recording && phase != EnginePhase::Processing) {
                forget_ended_recording(app, *shell);
                return;
            }
            refresh_menu(app);
        }
    });
}

void toggle_dictation_from_menu(App app) {
    auto shell = app.state<AppShellState>();
    pause(*shell, kMenuTogglePause);
    const auto scripted = app.try_state<MenuToggle>();
    auto toggled =
        scripted && scripted->toggle ? scripted->toggle(app) : engine::toggle_dictation(app);
    if (toggled) {
        set_last_error(app, std::nullopt);
    } else {
        const std::string& e = toggled.error();
        log("app shell: Start Dictation failed: {}", e);
        const StartRecovery kind = recovery_for_start_error(e);
        std::string status;
        switch (kind) {
            case StartRecovery::OpenPermissions:
                status = "Permission needed - opened Settings";
                break;
            case StartRecovery::OpenModelStep:
                status = std::string(kModelNeeded);
                break;
            case StartRecovery::NoRecovery:
                status =
                    e == "dictation is transcribing" ? "Dictation is transcribing" : "Start failed";
                break;
        }
        set_last_error(app, status);
        if (auto recovered = apply_start_recovery(app, kind); !recovered) {
            log("app shell: failed to show recovery path: {}", recovered.error());
            set_last_error(app, status + "; recovery failed: " + recovered.error());
        }
    }
    refresh_menu(app);
}

void reconcile_runtime(const App& app) {
    auto shell = app.state<AppShellState>();
    bool available = false;
    if (auto tray = tray_copy(*shell)) {
        if (auto shown = tray->tray_icon.set_visible(true); !shown)
            log("app shell: failed to reconcile tray visibility: {}", shown.error());
        else
            available = true;
    }
    if (available) {
        const EnginePhase phase = read_phase(app);
        // A look other than the wanted one, so that the icon is drawn again.
        if (auto cached = shell->tray_visual.lock())
            **cached = phase == EnginePhase::Idle ? TrayVisual::Busy : TrayVisual::Idle;
        apply_tray_visual(app, phase);
    }
    shell->tray_shown.store(available);
    // Linux has no Dock: without a tray the main window keeps the way to Settings and Quit.
    if (auto main = app.get_window(std::string(kMainWindow))) {
        std::optional<framework::Menu> menu;
        if (!available) {
            menu = window_menu();
            // Hidden into a tray that has gone, it would be out of reach: it comes back to the
            // task list, minimised, as a close without a tray leaves it.
            if (auto visible = main->is_visible(); visible && !*visible) {
                (void)main->minimize();
                (void)main->show();
            }
        }
        if (auto set = main->set_title_bar_menu(std::move(menu), &handle_tray_menu_event); !set)
            log("app shell: main window menu unavailable: {}", set.error());
    }
}

void handle_run_event(const App& app, framework::RunEvent& event) {
    using Kind = framework::RunEvent::Kind;
    auto shell = app.state<AppShellState>();
    if (event.kind == Kind::ExitRequested) {
        shell->quitting.store(true);
    } else if (event.kind == Kind::WindowCloseRequested && !shell->quitting.load()) {
        event.prevent();
        auto window = app.get_window(event.label);
        if (!window)
            return;
        // Hidden without a tray, the main window would be out of reach: it goes to the task
        // list instead.
        if (event.label == kMainWindow && !shell->tray_shown.load())
            (void)window->minimize();
        else
            (void)window->hide();
    }
}

void handle_tray_menu_event(const App& app, const std::string& item_id) {
    if (item_id == kQuitItem) {
        app.state<AppShellState>()->quitting.store(true);
        app.exit(0);
    } else if (item_id == kOpenSettingsItem) {
        if (auto opened = settings::schedule_open_settings_window(app, std::nullopt); !opened) {
            set_last_error(app, "Settings unavailable: open settings window: " + opened.error());
            refresh_menu(app);
        }
    } else if (item_id == kToggleItem) {
        runtime::spawn([app] { toggle_dictation_from_menu(app); });
    }
}

void handle_tray_icon_event(const App& app, const framework::TrayIconEvent& event) {
    using Kind = framework::TrayIconEvent::Kind;
    if (event.kind == Kind::Click && event.button == framework::MouseButton::Left &&
        event.state == framework::ButtonState::Up)
        refresh_menu(app);
}

}  // namespace vormel::app_shell
