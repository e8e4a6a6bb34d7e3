#include "status_hud/status_hud.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/log.h"
#include "settings/settings_store.h"

namespace vormel::status_hud {

namespace {

using framework::App;
using framework::Json;
using framework::Monitor;
using framework::PageLoadEvent;
using framework::Window;

constexpr std::int64_t kWidth = 260;
// The window's height and the gap below it, so the pill sits just above the bottom edge.
constexpr std::int64_t kBottomOffset = 164;

// False only when the settings say the overlay is off; without settings there is no gate.
bool overlay_wanted(const App& app) {
    auto settings = app.try_state<settings::SettingsState>();
    return !settings || settings->snapshot().general.show_status_overlay;
}

void store_phase(const App& app, std::optional<HudPhase> phase) {
    auto state = app.try_state<StatusHudState>();
    if (!state)
        return;
    if (auto held = state->phase.lock())
        **held = phase;
}

Json phase_json(HudPhase phase) {
    return std::string(shell_calls::to_string(phase));
}

std::optional<Monitor> known(const std::expected<std::optional<Monitor>, std::string>& found) {
    if (!found)
        return std::nullopt;
    return *found;
}

std::optional<Monitor> placement_monitor(const App& app, const Window& hud) {
    if (auto main = app.get_window("main")) {
        if (auto monitor = known(main->current_monitor()))
            return monitor;
    }
    if (auto monitor = known(hud.current_monitor()))
        return monitor;
    auto all = app.available_monitors();
    if (!all || all->empty())
        return std::nullopt;
    return all->front();
}

// Two first shows at once: the one that lost the race to create the window uses the winner's.
std::optional<Window> hud_window(const App& app) {
    if (auto existing = app.get_window(kLabel))
        return existing;
    auto built = app.create_window(hud_window_options());
    if (built)
        return *built;
    if (auto raced = app.get_window(kLabel))
        return raced;
    vormel::log("status hud: failed to create window: {}", built.error());
    return std::nullopt;
}

void place_once(const App& app, const Window& hud) {
    auto state = app.try_state<StatusHudState>();
    if (!state) {
        position_window(app, hud);
        return;
    }
    auto held = state->positioned.lock();
    if (!held) {
        position_window(app, hud);
        return;
    }
    // Held across the placement, so two first shows place the window once.
    if (!**held) {
        position_window(app, hud);
        **held = true;
    }
}

}  // namespace

const char* const kMarkerScript =
    "(function () {"
    "window.__VORMEL_WINDOW_LABEL__ = 'status-hud';"
    "if (document.documentElement) document.documentElement.setAttribute('data-window', "
    "'status-hud');"
    "document.addEventListener('DOMContentLoaded', function () {"
    "document.documentElement.setAttribute('data-window', 'status-hud');"
    "if (document.body) document.body.setAttribute('data-window', 'status-hud');"
    "});"
    "})();";

const char* const kMarkerRefresh =
    "document.documentElement.setAttribute('data-window', 'status-hud');"
    "if (document.body) document.body.setAttribute('data-window', 'status-hud');";

framework::WindowOptions hud_window_options() {
    framework::WindowOptions options;
    options.label = kLabel;
    options.page = "index.html?window=status-hud";
    options.title = "Vormel Status";
    options.inner_size = {260, 68};
    options.resizable = false;
    options.decorations = false;
    options.transparent = true;
    options.always_on_top = true;
    options.visible_on_all_workspaces = true;
    options.shadow = false;
    options.focused = false;
    options.focusable = false;
    options.visible = false;
    // A dictation shows it again soon or not for a long time: its page (and the web process
    // with it) is kept for the next minutes, not for the day.
    options.release_page_when_hidden = true;
    options.release_page_after = std::chrono::minutes(5);
    // A window manager gives a notification neither the focus nor a frame.
    options.kind = framework::WindowKind::Notification;
    options.initialization_script = kMarkerScript;
    options.on_page_load = &on_hud_page_load;
    return options;
}

framework::PhysicalPosition hud_position(const framework::Rect& work_area, double scale) {
    const std::int64_t x = work_area.position.x;
    const std::int64_t y = work_area.position.y;
    const auto width = static_cast<std::int64_t>(work_area.size.width);
    const auto height = static_cast<std::int64_t>(work_area.size.height);
    // The window is kWidth logical pixels wide: scale times as many physical ones.
    const double factor = std::isfinite(scale) && scale >= 1.0 ? std::min(scale, 16.0) : 1.0;
    const auto scaled = [factor](std::int64_t logical) {
        return static_cast<std::int64_t>(std::llround(static_cast<double>(logical) * factor));
    };
    const std::int64_t left = x + std::max<std::int64_t>(0, (width - scaled(kWidth)) / 2);
    const std::int64_t top = std::max(y, y + height - scaled(kBottomOffset));
    auto clamp = [](std::int64_t v) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    };
    return {clamp(left), clamp(top)};
}

void position_window(const App& app, const Window& hud) {
    auto monitor = placement_monitor(app, hud);
    if (!monitor)
        return;
    (void)hud.set_position(hud_position(monitor->work_area, monitor->scale_factor));
}

void show(const App& app, HudPhase phase) {
    if (!overlay_wanted(app)) {
        hide(app);
        return;
    }
    store_phase(app, phase);
    auto hud = hud_window(app);
    if (!hud)
        return;
    place_once(app, *hud);
    // Never focusable: the window the user dictates into keeps the keyboard.
    (void)hud->set_focusable(false);
    (void)hud->set_ignore_cursor_events(false);
    (void)hud->eval(kMarkerRefresh);
    (void)hud->show();
    (void)app.emit(kStateEvent, phase_json(phase));
}

void hide(const App& app) {
    store_phase(app, std::nullopt);
    if (auto hud = app.get_window(kLabel))
        (void)hud->hide();
}

void reconcile_settings(const App& app) {
    auto settings = app.try_state<settings::SettingsState>();
    if (settings && !settings->snapshot().general.show_status_overlay)
        hide(app);
}

std::optional<HudPhase> status_hud_state(StatusHudState& state) {
    auto held = state.phase.lock();
    if (!held)
        return std::nullopt;
    return **held;
}

void on_hud_page_load(App app, Window webview, PageLoadEvent event) {
    if (event != PageLoadEvent::Finished)
        return;
    auto state = app.try_state<StatusHudState>();
    if (!state)
        return;
    auto phase = status_hud_state(*state);
    if (!phase)
        return;
    (void)webview.eval(kMarkerRefresh);
    (void)webview.show();
    (void)app.emit(kStateEvent, phase_json(*phase));
}

}  // namespace vormel::status_hud
