// A backend without a display: windows, tray and events kept in memory for tests. The test thread
// is the main thread; it drives the main-thread queue with run_pending() (or runs the loop with
// Builder::run, which returns once the application exits). Once the application is gone
// (Builder::run returned), only the record accessors (window, tray, window_labels, ...) may be
// called.
#pragma once

#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/guarded.h"
#include "framework/backend.h"

namespace vormel::framework::headless {

struct DeliveredEvent {
    std::string event;
    Json payload;
    bool operator==(const DeliveredEvent&) const = default;
};

// A window as it stands; snapshots are copies.
struct WindowRecord {
    WindowOptions options;  // as created
    bool visible = false;
    bool focused = false;
    bool focusable = true;
    bool ignore_cursor_events = false;
    bool minimized = false;
    std::optional<PhysicalPosition> position;  // unset until set_position
    std::vector<std::string> scripts;          // every eval, in order
    std::vector<DeliveredEvent> events;        // every event delivered to the page, in order
    // Hidden with release_page_when_hidden (and no release_page_after: there is no clock here): no
    // page takes scripts or events until it is shown.
    bool page_released = false;
    std::vector<std::string> rebuilt_pages;  // the pages built again on showing, in order
    int drags = 0;
    int maximize_toggles = 0;
    std::optional<Menu> title_bar_menu;
};

struct TrayRecord {
    std::string id;
    std::optional<TrayImage> icon;
    bool icon_is_template = false;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
    Menu menu;
    bool visible = true;
};

class HeadlessBackend final : public Backend {
  public:
    HeadlessBackend();
    ~HeadlessBackend() override;

    // ---- the test's side (main thread unless it says "any thread") ----
    // Runs the posted main-thread tasks (and those they post); returns how many ran.
    std::size_t run_pending();
    // Any thread.
    std::optional<WindowRecord> window(const std::string& label) const;
    std::vector<std::string> window_labels() const;      // open windows; any thread
    std::vector<std::string> destroyed_windows() const;  // in order of destruction; any thread
    std::optional<TrayRecord> tray(const std::string& id) const;  // any thread
    // The page of `label` calls `command`; the future holds its reply (set at once for a
    // synchronous command, later for one that replies from another thread).
    std::future<InvokeResult> invoke(const std::string& label, const std::string& command,
                                     nlohmann::json args = nlohmann::json::object());
    // The user clicks the window's close button.
    void request_close(const std::string& label);
    // The page loads: Started, then Finished.
    void load_page(const std::string& label);
    // Reports that window `label`'s page drew a frame since it was shown.
    void paint_page(const std::string& label);
    void click_menu_item(const std::string& tray_id, const std::string& item_id);
    void tray_icon_event(const std::string& tray_id, const TrayIconEvent& event);
    // A panel that shows tray icons comes (true) or goes (false); at first there is one. Without
    // one, showing a tray icon is an error. Tells every tray.
    void set_panel(bool present);
    // The user picks `item_id` from window `label`'s title-bar menu.
    void click_title_bar_menu_item(const std::string& label, const std::string& item_id);

    // The monitors it pretends to have; by default one 1920x1080 monitor "HEADLESS-1", scale 1,
    // with a 32-pixel panel on top. Any thread.
    void set_monitors(std::vector<Monitor> monitors);
    // Overrides a window's current monitor (nullopt: unknown). Without an override it is the
    // monitor holding the window's position, or the first monitor. Any thread.
    void set_current_monitor(const std::string& label, std::optional<Monitor> monitor);
    // Makes the next window or tray creations fail with `error` (nullopt: succeed again).
    void fail_window_creation(std::optional<std::string> error);
    void fail_tray_creation(std::optional<std::string> error);
    // Makes every call on window `label` fail with `error` (nullopt: succeed again).
    void fail_window_calls(const std::string& label, std::optional<std::string> error);
    // True once the framework asked the loop to end.
    bool quit_requested() const;
    // The theme the windows' native parts were last given; none: the desktop's.
    std::optional<Theme> theme() const;

    // ---- Backend ----
    void attach(BackendHost& host, const Context& context) override;
    void run(std::function<void()> on_ready) override;
    void quit() override;
    void wake() override;
    std::expected<std::shared_ptr<WindowBackend>, std::string> create_window(
        const WindowOptions& options) override;
    std::expected<std::shared_ptr<TrayBackend>, std::string> create_tray(
        const TrayOptions& options) override;
    std::expected<std::vector<Monitor>, std::string> available_monitors() override;
    std::expected<void, std::string> set_theme(std::optional<Theme> theme) override;

    struct State {
        std::map<std::string, WindowRecord, std::less<>> windows;
        std::vector<std::string> destroyed;
        std::map<std::string, TrayRecord, std::less<>> trays;
        std::vector<Monitor> monitors;
        std::map<std::string, std::optional<Monitor>, std::less<>> monitor_overrides;
        std::map<std::string, std::string, std::less<>> failing_windows;
        std::optional<std::string> window_failure;
        std::optional<std::string> tray_failure;
        bool quit = false;
        bool panel = true;
        std::optional<Theme> theme;  // as set_theme left it
    };

  private:
    BackendHost* host_ = nullptr;
    std::shared_ptr<Guarded<State>> state_;
    // The loop's wake-up signal; a condition variable needs a plain mutex.
    std::mutex loop_mutex_;
    std::condition_variable loop_wake_;
    bool woken_ = false;
};

}  // namespace vormel::framework::headless
