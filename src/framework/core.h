// Inside the framework: the one object behind every App, Window and TrayIcon handle.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include <fmt/format.h>

#include "common/guarded.h"
#include "framework/app.h"
#include "framework/backend.h"
#include "framework/builder.h"

namespace vormel::framework {

inline constexpr const char* kLoopEnded = "the event loop has ended";

struct Core final : BackendHost, std::enable_shared_from_this<Core> {
    Core(std::shared_ptr<Backend> backend, Context context, CommandHandler handler);

    App app() { return App(shared_from_this()); }
    bool is_main_thread() const { return std::this_thread::get_id() == main_thread.load(); }

    std::expected<void, std::string> post(std::function<void()> task);

    // Runs `fn` on the main thread: at once on it, otherwise posted and waited for.
    template <class R>
    R on_main(std::function<R()> fn) {
        if (is_main_thread())
            return fn();
        auto promise = std::make_shared<std::promise<R>>();
        auto result = promise->get_future();
        auto posted = post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
        if (!posted)
            return std::unexpected(posted.error());
        try {
            return result.get();
        } catch (const std::future_error&) {  // the task was dropped when the loop ended
            return std::unexpected(std::string(kLoopEnded));
        }
    }

    // Window handle calls: main thread, only while that very window is open.
    template <class R>
    R window_call(const std::string& label, const std::shared_ptr<WindowBackend>& window,
                  std::function<R(WindowBackend&)> fn) {
        return on_main<R>([self = shared_from_this(), label, window, fn = std::move(fn)]() -> R {
            if (!self->window_open(label, window)) {
                return std::unexpected(fmt::format("window `{}` is closed", label));
            }
            return fn(*window);
        });
    }
    bool window_open(const std::string& label, const std::shared_ptr<WindowBackend>& window);
    std::optional<Window> find_window(const std::string& label);
    std::expected<Window, std::string> create_window(WindowOptions options);
    std::expected<TrayIcon, std::string> create_tray(TrayOptions options);
    std::expected<void, std::string> tray_call(
        const std::string& id,
        std::function<std::expected<void, std::string>(TrayBackend&, Menu& menu)> fn);
    std::expected<void, std::string> emit(std::optional<std::string> label, std::string event,
                                          Json payload);

    void request_close(const std::string& label);
    void request_exit(std::optional<int> code, bool restart);
    void dispatch(RunEvent& event);
    // The loop has ended: refuse posts, drop queued tasks, report Exit, release everything.
    void shutdown();

    // BackendHost
    std::size_t run_main_queue() override;
    void close_requested(std::string_view label) override;
    void page_command(std::string_view label, std::string command, nlohmann::json args,
                      ReplySink sink) override;
    void page_load(std::string_view label, PageLoadEvent event) override;
    void window_painted(std::string_view label) override;
    void tray_menu_event(std::string_view tray_id, const std::string& item_id) override;
    void tray_icon_event(std::string_view tray_id, const TrayIconEvent& event) override;
    void tray_shown_changed(std::string_view tray_id, bool shown) override;
    void window_menu_event(std::string_view label, const std::string& item_id) override;

    void framework_command(Invoke& call);

    struct Queue {
        std::deque<std::function<void()>> tasks;
        bool closed = false;
    };
    struct WindowEntry {
        std::shared_ptr<WindowBackend> backend;
        std::function<void(App, Window, PageLoadEvent)> on_page_load;
        std::function<void(App, const std::string&)> on_title_bar_menu;
    };
    struct TrayEntry {
        std::shared_ptr<TrayBackend> backend;
        Menu menu;
        std::function<void(App, const std::string&)> on_menu_event;
        std::function<void(App, const TrayIconEvent&)> on_tray_icon_event;
        std::function<void(App, bool)> on_shown_changed;
    };

    std::shared_ptr<Backend> backend;
    const Context context;
    CommandHandler handler;
    RunEventCallback on_event;
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::atomic<std::thread::id> main_thread;
    Guarded<Queue> queue;
    Guarded<std::map<std::type_index, std::shared_ptr<void>>> states;
    Guarded<std::map<std::string, WindowEntry, std::less<>>> windows;
    Guarded<std::map<std::string, TrayEntry, std::less<>>> trays;
    // Main thread only.
    bool exiting = false;
    bool restart = false;
    int exit_code = 0;
};

}  // namespace vormel::framework
