// The one system-wide shortcut that starts and stops dictation from any application.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/guarded.h"
#include "framework/app.h"
#include "framework/global_shortcut/global_shortcut.h"

namespace vormel::shortcut {

inline constexpr std::string_view kDefaultAccelerator = "Alt+Space";

// Registered state: the accelerator text registered now, exactly as it was given (no trimming,
// no case folding); none when nothing could be registered.
struct ActiveShortcut {
    explicit ActiveShortcut(std::optional<std::string> registered) : text(std::move(registered)) {}
    Guarded<std::optional<std::string>> text;
};

// Registers the stored accelerator (Alt+Space when none is stored), falls back to Alt+Space when
// that fails (a line on standard error for each failure), then registers ActiveShortcut. Never
// fails. Main thread, once, after SettingsState is registered.
void setup(const framework::App& app);

// Registers `hotkey` with handle_shortcut_event as its handler; carried out on the main thread
// (a caller elsewhere waits for it). The error is the service's own text.
std::expected<void, std::string> register_shortcut(
    const framework::App& app, const framework::global_shortcut::Hotkey& hotkey);
// Unregisters `hotkey`, on the main thread as register_shortcut.
std::expected<void, std::string> unregister_shortcut(
    const framework::App& app, const framework::global_shortcut::Hotkey& hotkey);

// A press toggles dictation (its result is discarded); a release does nothing. Main thread.
void handle_shortcut_event(const framework::App& app,
                           const framework::global_shortcut::Hotkey& hotkey,
                           const framework::global_shortcut::ShortcutEvent& event);

// True when both texts name the same keys: equal bytes, or both parse to one hotkey
// ("ctrl + e" and "Ctrl+E"). A text that does not parse is the same only as itself.
bool same_shortcut(std::string_view a, std::string_view b);

// The one spelling every label shows, key caps joined by `separator` ("Ctrl+Alt+Space" or
// "Ctrl Alt Space"), whatever spelling the text uses; none when the text does not parse.
std::optional<std::string> canonical_label(std::string_view accelerator,
                                           std::string_view separator = "+");

// Replaces the registered accelerator: the new one is registered before the old one is removed,
// so a failed change leaves the old one working. Another spelling of the keys held (same_shortcut)
// touches no grab and only takes the new text. Errors: "active shortcut poisoned",
// "invalid shortcut '{}': {}", "shortcut conflict: could not register '{}': {}".
std::expected<void, std::string> set_shortcut(const framework::App& app, ActiveShortcut& active,
                                              const std::string& accelerator);

}  // namespace vormel::shortcut
