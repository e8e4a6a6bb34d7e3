// What a windowing backend (GTK, headless) provides, and what the framework offers it back.
// Unless a call says otherwise it is made on the main thread only, and the backend may rely on it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/json.h"

#include "framework/app.h"
#include "framework/invoke.h"

namespace vormel::framework {

// The framework side, handed to Backend::attach. The backend calls these on the main thread.
class BackendHost {
  public:
    virtual ~BackendHost() = default;
    // Runs every task posted so far (and those they post), in order, stopping once an exit has
    // gone ahead; returns how many ran.
    virtual std::size_t run_main_queue() = 0;
    // The user (or the system) asks to close window `label`. The framework decides, and calls
    // WindowBackend::destroy itself when the close goes ahead; the backend never closes on its own.
    virtual void close_requested(std::string_view label) = 0;
    // The page of window `label` called `command`; `sink` receives the one reply, from any thread
    // (the backend carries it to the page on the main thread).
    virtual void page_command(std::string_view label, std::string command, nlohmann::json args,
                              ReplySink sink) = 0;
    virtual void page_load(std::string_view label, PageLoadEvent event) = 0;
    // Window `label` is shown and its page has drawn a frame since it was shown.
    virtual void window_painted(std::string_view label) = 0;
    virtual void tray_menu_event(std::string_view tray_id, const std::string& item_id) = 0;
    virtual void tray_icon_event(std::string_view tray_id, const TrayIconEvent& event) = 0;
    // A panel that shows tray icons came or went.
    virtual void tray_shown_changed(std::string_view tray_id, bool shown) = 0;
    // An item of window `label`'s title-bar menu was clicked.
    virtual void window_menu_event(std::string_view label, const std::string& item_id) = 0;
};

// One native window with its web view. Every call returns an error text instead of throwing.
class WindowBackend {
  public:
    virtual ~WindowBackend() = default;
    virtual std::expected<void, std::string> show() = 0;
    // As show(); a page let go while hidden (WindowOptions::release_page_when_hidden) is built
    // from `page` instead of the window's own.
    virtual std::expected<void, std::string> show_page(const std::string& page) = 0;
    virtual std::expected<void, std::string> hide() = 0;
    virtual std::expected<bool, std::string> is_visible() = 0;
    virtual std::expected<void, std::string> unminimize() = 0;
    virtual std::expected<void, std::string> minimize() = 0;
    // Puts a menu button into the window's own title bar (nullopt: removes it).
    virtual std::expected<void, std::string> set_title_bar_menu(
        const std::optional<Menu>& menu) = 0;
    virtual std::expected<void, std::string> set_focus() = 0;
    virtual std::expected<void, std::string> set_focusable(bool focusable) = 0;
    virtual std::expected<void, std::string> set_ignore_cursor_events(bool ignore) = 0;
    virtual std::expected<void, std::string> set_position(PhysicalPosition position) = 0;
    virtual std::expected<PhysicalSize, std::string> outer_size() = 0;
    virtual std::expected<std::optional<Monitor>, std::string> current_monitor() = 0;
    virtual std::expected<void, std::string> eval(const std::string& script) = 0;
    // Hands `event` with `payload` to the page's listeners (the page bridge's dispatch).
    virtual std::expected<void, std::string> deliver_event(const std::string& event,
                                                           const Json& payload) = 0;
    // The pointer button is down on the page: the window follows the pointer until release.
    virtual std::expected<void, std::string> start_dragging() = 0;
    virtual std::expected<void, std::string> toggle_maximize() = 0;
    // Destroys the native window at once, without asking anyone; no call follows it.
    virtual void destroy() = 0;
};

// One native tray icon.
class TrayBackend {
  public:
    virtual ~TrayBackend() = default;
    virtual std::expected<void, std::string> set_icon(const TrayImage& image, bool is_template) = 0;
    virtual std::expected<void, std::string> set_title(const std::optional<std::string>& title) = 0;
    virtual std::expected<void, std::string> set_tooltip(
        const std::optional<std::string>& tooltip) = 0;
    // The whole menu again, also after a change of one item's text or enabled state.
    virtual std::expected<void, std::string> set_menu(const Menu& menu) = 0;
    virtual std::expected<void, std::string> set_visible(bool visible) = 0;
    // Removes the icon from the desktop; no call follows it.
    virtual void destroy() = 0;
};

class Backend {
  public:
    virtual ~Backend() = default;
    // First call, before any other; `host` and `context` outlive the backend's use of them.
    virtual void attach(BackendHost& host, const Context& context) = 0;
    // Runs the event loop on the calling (main) thread: calls `on_ready` once, from inside the
    // loop, then dispatches until quit(); returns after quit().
    virtual void run(std::function<void()> on_ready) = 0;
    // Makes run() return soon; pending native work may be dropped.
    virtual void quit() = 0;
    // Any thread, any number of times: each call is followed, on the main thread, by at least one
    // BackendHost::run_main_queue (while the loop runs; before that, once it runs).
    virtual void wake() = 0;
    // Builds a window from already checked options (unique label) and starts loading its page
    // from the asset table through the page protocol; the page gets the bridge script before
    // `options.initialization_script`.
    virtual std::expected<std::shared_ptr<WindowBackend>, std::string> create_window(
        const WindowOptions& options) = 0;
    // Builds a tray icon from already checked options (unique id, consistent image and menu).
    virtual std::expected<std::shared_ptr<TrayBackend>, std::string> create_tray(
        const TrayOptions& options) = 0;
    virtual std::expected<std::vector<Monitor>, std::string> available_monitors() = 0;
    // The native parts of every window, open or still to come, in `theme`; none: the desktop's.
    virtual std::expected<void, std::string> set_theme(std::optional<Theme> theme) = 0;
};

}  // namespace vormel::framework
