// Application windows, each with one web view showing a page of the asset table.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/geometry.h"
#include "framework/tray.h"

namespace vormel::framework {

class App;
class Window;
class WindowBackend;
struct Core;

enum class PageLoadEvent { Started, Finished };

// What a window is to the window manager: a notification gets no frame and never the focus.
enum class WindowKind { Normal, Notification };

// The colour scheme of the windows' native parts: frame, title bar and its buttons.
enum class Theme { Light, Dark };

// Everything a window is built from; the defaults are an ordinary decorated, focused window.
struct WindowOptions {
    std::string label;                // unique among open windows; pages see it
    std::string page = "index.html";  // asset path, optionally with a query ("index.html?x=1")
    std::string title;
    LogicalSize inner_size{800, 600};
    bool resizable = true;
    bool decorations = true;
    bool hidden_title = false;  // no title text in the title bar
    // With a hidden title: the page fills the window and only the window buttons float over it.
    bool overlay_title_bar = false;
    bool transparent = false;  // the window and its web view
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool focusable = true;
    bool focused = true;  // takes the focus when shown at creation
    bool visible = true;  // shown at creation
    bool skip_taskbar = false;
    bool shadow = true;
    WindowKind kind = WindowKind::Normal;
    // While hidden the window keeps no page: hiding it lets the page go (its web view, and the web
    // process once no other window has a page), showing it again builds the page afresh, which
    // then shows once painted. For windows seldom shown, whose page would hold memory all day.
    bool release_page_when_hidden = false;
    // With release_page_when_hidden: how long the window stays hidden before its page goes; shown
    // again within that time it comes back with its page as it was. For windows shown again soon.
    std::chrono::milliseconds release_page_after{0};
    std::string initialization_script;  // runs before the page's own scripts on every load
    // Main thread, for each load of the page (started, then finished).
    std::function<void(App, Window, PageLoadEvent)> on_page_load;
};

// A handle to an open window; cheap to copy, usable from any thread. Every call made off the main
// thread is carried out on the main thread and waits for it; on a closed window, or once the event
// loop has ended, a call returns an error and changes nothing.
class Window {
  public:
    const std::string& label() const { return label_; }

    std::expected<void, std::string> show() const;
    // As show(); a window whose page was let go while hidden builds `page` (an asset path,
    // optionally with a query) this time instead of its own page.
    std::expected<void, std::string> show_page(std::string page) const;
    std::expected<void, std::string> hide() const;
    std::expected<bool, std::string> is_visible() const;
    std::expected<void, std::string> unminimize() const;
    // Iconifies the window: it stays in the desktop's task list and Alt+Tab, and comes back from
    // there. Without a window manager nothing changes.
    std::expected<void, std::string> minimize() const;
    std::expected<void, std::string> set_focus() const;
    // A window that is not focusable never takes the keyboard focus, also when shown.
    std::expected<void, std::string> set_focusable(bool focusable) const;
    // While ignoring, pointer events pass through the window to whatever is below.
    std::expected<void, std::string> set_ignore_cursor_events(bool ignore) const;
    // Moves the window's outer top-left corner to `position`, in physical pixels.
    std::expected<void, std::string> set_position(PhysicalPosition position) const;
    std::expected<PhysicalSize, std::string> outer_size() const;
    // The monitor that holds most of the window; nullopt when the system does not know.
    std::expected<std::optional<Monitor>, std::string> current_monitor() const;
    std::expected<std::vector<Monitor>, std::string> available_monitors() const;
    // Runs `script` in the page as it is now; results and errors of the script are not reported.
    std::expected<void, std::string> eval(const std::string& script) const;
    // A menu button in the window's own title bar (overlay or hidden-title windows; F10 opens it
    // too); nullopt removes it. `on_item` gets the clicked item's id on the main thread. Error on a
    // window whose title bar the desktop draws.
    std::expected<void, std::string> set_title_bar_menu(
        std::optional<Menu> menu,
        std::function<void(App, const std::string& item_id)> on_item) const;
    // Asks to close: the run-event callback sees WindowCloseRequested and may keep the window.
    std::expected<void, std::string> close() const;

  private:
    friend struct Core;
    Window(std::weak_ptr<Core> core, std::string label, std::shared_ptr<WindowBackend> backend)
        : core_(std::move(core)), label_(std::move(label)), backend_(std::move(backend)) {}
    std::weak_ptr<Core> core_;
    std::string label_;
    std::shared_ptr<WindowBackend> backend_;
};

}  // namespace vormel::framework
