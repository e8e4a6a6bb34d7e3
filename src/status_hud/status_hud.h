// The floating status window (the HUD): a small borderless window near the bottom of the screen
// that shows whether dictation listens or transcribes, and never takes the keyboard focus.
#pragma once

#include <optional>

#include "common/guarded.h"
#include "framework/app.h"
#include "framework/geometry.h"
#include "framework/window.h"
#include "shell_calls/shell_calls.h"

namespace vormel::status_hud {

using shell_calls::HudPhase;

inline constexpr const char* kLabel = "status-hud";
inline constexpr const char* kStateEvent = "status-hud://state";

// Registered once at start-up, with no phase and not positioned.
struct StatusHudState {
    // The form the HUD should show; none while it is not wanted.
    Guarded<std::optional<HudPhase>> phase;
    // True once the first show has placed the window; never reset, so the HUD stays where the
    // user dragged it.
    Guarded<bool> positioned;
};

// Shows the HUD in `phase` (creating and placing it on first use) unless the settings turn the
// overlay off, in which case it hides it. Any thread.
void show(const framework::App& app, HudPhase phase);
// Stores no phase and hides the window if there is one; never creates it. Any thread.
void hide(const framework::App& app);
// Hides the HUD when the settings turn the overlay off; turning it on shows nothing by itself.
void reconcile_settings(const framework::App& app);
// The stored phase; none also when the lock is poisoned.
std::optional<HudPhase> status_hud_state(StatusHudState& state);

// Places the HUD at the bottom centre of the work area of the main window's monitor (or its own,
// or the first one); nothing when no monitor is known.
void position_window(const framework::App& app, const framework::Window& hud);
// The HUD's top-left corner in `work_area`, in physical pixels, on a monitor that draws `scale`
// physical pixels per logical one: the same place on the screen at every scale.
framework::PhysicalPosition hud_position(const framework::Rect& work_area, double scale);

// Every option the HUD window is built with.
framework::WindowOptions hud_window_options();
// Runs before every page load of the HUD: marks the page so that only the pill paints.
extern const char* const kMarkerScript;
// The marker again, on a page that is already there.
extern const char* const kMarkerRefresh;

// The HUD's page-load handler: a finished load while the HUD is wanted brings the window back and
// tells the page its form.
void on_hud_page_load(framework::App app, framework::Window webview,
                      framework::PageLoadEvent event);

}  // namespace vormel::status_hud
