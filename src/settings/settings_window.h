// The settings window: built once on the main thread, then shown again on every request; its page
// is let go while it is hidden and built again when it is shown.
#pragma once

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace vormel::settings {

// A tab a request asks the settings page to show.
enum class SettingsTab { Permissions };

// "permissions".
std::string_view tab_id(SettingsTab tab);

inline constexpr std::string_view kSettingsLabel = "settings";
inline constexpr std::string_view kSelectTabEvent = "settings://select-tab";

// The options the settings window is built with: the page opens at `tab` when one is given.
framework::WindowOptions settings_window_options(std::optional<SettingsTab> tab);

// Any thread. Posts the request to the main thread and returns at once; the window opens when
// the loop runs it, and a failure there is only printed. Error "schedule on main thread: {}"
// once the event loop has ended.
std::expected<void, std::string> schedule_open_settings_window(framework::App app,
                                                               std::optional<SettingsTab> tab);

// Main thread only: shows the settings window, building it first when there is none (and its
// page, opening at `tab`, when the window let it go), then asks its page for `tab`. Error
// "build settings window: {}".
std::expected<void, std::string> open_settings_window_now(const framework::App& app,
                                                          std::optional<SettingsTab> tab);

// Shows, un-minimises and focuses `window`, building `page` when the window let its page go
// while hidden; each failure is printed and the next step still made.
void show_settings_window(const framework::Window& window, std::string page);

// With a tab: emits "settings://select-tab" with the tab id to every window (a failure is
// printed). Without one: nothing.
void emit_settings_tab(const framework::App& app, std::optional<SettingsTab> tab);

// The windows' frames and title bars in the theme the pages show for `appearance` ("dark",
// "light"; anything else follows the desktop, as the pages' "auto" does). Any thread; a failure
// is printed.
void apply_appearance(const framework::App& app, std::string_view appearance);

// The text of a caught exception: a thrown string or a std::exception's message, otherwise
// "non-string panic payload".
std::string panic_payload_message(const std::exception_ptr& payload);

}  // namespace vormel::settings
