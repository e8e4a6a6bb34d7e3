// The application handle: state registry, events to pages, main-thread posting, windows, tray,
// exit and restart, the per-user directories and the application's identity.
#pragma once

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/json.h"

#include "framework/assets.h"
#include "framework/tray.h"
#include "framework/window.h"

namespace vormel::framework {

class Backend;
struct Invoke;

// The application's commands: true when it took the call (it replies now or later), false to
// decline (the framework then rejects with "Command {} not found"). Runs on the main thread.
using CommandHandler = std::function<bool(Invoke&&)>;

// May the page in window `window_label` call the framework command `command_key`
// ("plugin:window|close")? The application's own commands are never checked.
using AccessCheck =
    std::function<bool(std::string_view window_label, std::string_view command_key)>;

// What the framework needs of the application's fixed description.
struct Context {
    std::string product_name;       // "Vormel"
    std::string version;            // "0.1.6"; answers plugin:app|version
    std::string bundle_identifier;  // names the per-user directories
    // Every window's class (WM_CLASS) on X11, which a desktop entry's StartupWMClass names, so
    // that task lists and docks know the windows; empty: the desktop's default.
    std::string window_class;
    // Every window's icon in a few sizes (straight RGBA), the desktop choosing among them.
    std::vector<TrayImage> window_icons;
    std::optional<WindowOptions>
        main_window;           // created when the loop is ready, before the setup hook
    AccessCheck access_check;  // unset: every framework command is refused
    AssetTable assets;         // served by the page protocol
};

// Cheap to copy; every member is usable from any thread unless it says otherwise. Do not keep an
// App inside a registered state object or a handler beyond the run: the registry and the handlers
// are released when the run ends, and an App held elsewhere keeps them alive.
class App {
  public:
    // An application on `backend` without the Builder: for tests and tools. The calling thread
    // becomes the main thread.
    static App create(std::shared_ptr<Backend> backend, Context context,
                      CommandHandler command_handler = {});

    // Registers a T built from `args` unless a T is registered already (the first one stays);
    // true when this call registered it.
    template <class T, class... Args>
    bool manage(Args&&... args) {
        if (has_state(typeid(T)))
            return false;
        return insert_state(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
    }
    // The registered T. A T that was never registered is a programming error: one line on
    // standard error, then the program aborts.
    template <class T>
    std::shared_ptr<T> state() const {
        auto found = try_state<T>();
        if (!found)
            missing_state(typeid(T));
        return found;
    }
    // The registered T, or null.
    template <class T>
    std::shared_ptr<T> try_state() const {
        return std::static_pointer_cast<T>(find_state(typeid(T)));
    }

    // Sends `event` with `payload` to the page of every open window; posted events reach each
    // page in posting order. Error only once the event loop has ended.
    std::expected<void, std::string> emit(const std::string& event, const Json& payload) const;
    // As emit, to the window `label` only; error also when no such window is open.
    std::expected<void, std::string> emit_to(const std::string& label, const std::string& event,
                                             const Json& payload) const;

    // Queues `task` for the main thread; tasks run in posting order (also when posted from the
    // main thread: never inline). Error "the event loop has ended" once the loop is gone.
    std::expected<void, std::string> run_on_main_thread(std::function<void()> task) const;
    // True on the thread that runs the event loop.
    bool is_main_thread() const;

    std::optional<Window> get_window(const std::string& label) const;
    std::vector<std::string> window_labels() const;
    // Builds a window and starts loading its page. Error: a label already open, or the system
    // refused. Off the main thread the call waits for the main thread.
    std::expected<Window, std::string> create_window(WindowOptions options) const;
    // Builds a tray icon. Error: an id in use, an image whose size does not match its pixels,
    // duplicate menu ids, or no tray on this desktop.
    std::expected<TrayIcon, std::string> create_tray(TrayOptions options) const;
    std::expected<std::vector<Monitor>, std::string> available_monitors() const;
    // Frames, title bars and their buttons of every window, open or still to come, in `theme`
    // (none: as the desktop has them), so that they match the pages they hold. Any thread.
    std::expected<void, std::string> set_theme(std::optional<Theme> theme) const;

    // Asks to end the event loop with `code`; the run-event callback sees ExitRequested and may
    // prevent it. Returns at once.
    void exit(int code) const;
    // As exit(0), and the program starts again once the loop has ended.
    void restart() const;

    std::expected<std::filesystem::path, std::string> app_config_dir() const;
    std::expected<std::filesystem::path, std::string> app_data_dir() const;
    std::expected<std::filesystem::path, std::string> app_cache_dir() const;

    const std::string& version() const;
    const Context& context() const;

  private:
    friend struct Core;
    explicit App(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    bool has_state(std::type_index type) const;
    bool insert_state(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> find_state(std::type_index type) const;
    [[noreturn]] static void missing_state(std::type_index type);

    std::shared_ptr<Core> core_;
};

}  // namespace vormel::framework
