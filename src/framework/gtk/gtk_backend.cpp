#include "framework/gtk/gtk_backend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "common/files.h"
#include "common/log.h"
#include "framework/gtk/gtk_internal.h"
#include "framework/page_protocol.h"
#include "framework/program_env.h"
#include "platform/wayland/wayland_session.h"

namespace vormel::framework::gtk {

namespace {

std::atomic<std::thread::id> g_main_thread;

void run_task_now(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        vormel::log("framework: main-loop task failed: {}", e.what());
    }
}

gboolean run_task(gpointer data) {
    run_task_now(*static_cast<std::function<void()>*>(data));
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

// ---- the page protocol ------------------------------------------------------------------------

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& table = *static_cast<const AssetTable*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::string origin = std::string(kPageOrigin) + "/";
    // Only the application's own origin is served: app://other/... is not ours.
    if (uri == nullptr || !std::string_view(uri).starts_with(origin)) {
        finish_with_error(request, fmt::format("not an application page: {}", uri ? uri : ""));
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto served = serve_asset(table, path != nullptr ? path : "/");
    if (!served) {
        vormel::log("framework: page protocol: {}", served.error());
        finish_with_error(request, served.error());
        return;
    }
    GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served->body.size())));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_response_set_content_type(response.get(), served->mime_type.c_str());
    // fetch() reads the type from the headers, not from the response's content type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served->mime_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The web process's memory: at most kWebProcessLimitMiB before it drops everything it can (half
// of it, WebKit's strict threshold), and above kWebProcessAtRestMiB it lets go of its caches.
constexpr unsigned kWebProcessLimitMiB = 1024;
constexpr unsigned kWebProcessAtRestMiB = 20;
constexpr std::chrono::seconds kWebProcessCheck{10};

// The icons every window shows in task lists and window switchers. An image whose pixels do not
// match its size is left out.
void set_default_icons(const std::vector<TrayImage>& icons) {
    GList* list = nullptr;
    for (const TrayImage& icon : icons) {
        const std::size_t expected = std::size_t{icon.width} * icon.height * 4;
        if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected ||
            icon.width > 1024 || icon.height > 1024)
            continue;
        GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        g_bytes_unref(bytes);
        if (pixbuf != nullptr)
            list = g_list_append(list, pixbuf);
    }
    if (list == nullptr)
        return;
    gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
}

// ---- the backend ------------------------------------------------------------------------------

// What a queued wake-up needs; shared so that a wake-up still queued when the backend is gone
// finds it marked as not running and does nothing.
struct WakeState {
    std::atomic<bool> pending{false};
    std::atomic<bool> running{false};
    BackendHost* host = nullptr;
};

gboolean run_wake(gpointer data) {
    auto& state = **static_cast<std::shared_ptr<WakeState>*>(data);
    // Cleared before the queue runs: a task posted from now on queues a wake-up of its own.
    state.pending.store(false);
    if (state.running.load() && state.host != nullptr)
        state.host->run_main_queue();
    return G_SOURCE_REMOVE;
}

void delete_wake(gpointer data) {
    delete static_cast<std::shared_ptr<WakeState>*>(data);
}

class GtkBackend;
// The backend whose loop is running (main thread only): a second start of the program reaches it.
GtkBackend* g_running_backend = nullptr;

class GtkBackend final : public Backend {
  public:
    GtkBackend() : wake_state_(std::make_shared<WakeState>()) {}

    ~GtkBackend() override {
        wake_state_->running.store(false);
        wake_state_->host = nullptr;
        if (g_running_backend == this)
            g_running_backend = nullptr;
    }

    void attach(BackendHost& host, const Context& context) override {
        host_ = &host;
        // Read when each window is made, so set before the first one.
        if (!context.window_class.empty())
            gdk_set_program_class(context.window_class.c_str());
        set_default_icons(context.window_icons);
        if (context.main_window)
            main_label_ = context.main_window->label;
        wake_state_->host = &host;
        // Ephemeral: the pages keep nothing on disk.
        GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
        // The pages are small and mostly hidden: the web process gives back its caches and free
        // heap whenever it holds more than kWebProcessAtRest, checked every kWebProcessCheck.
        // Well below the strict threshold it keeps its scripts' code and objects, so a hidden
        // page still opens warm.
        WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessLimitMiB);
        webkit_memory_pressure_settings_set_conservative_threshold(
            pressure, static_cast<double>(kWebProcessAtRestMiB) / kWebProcessLimitMiB);
        webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.5);
        webkit_memory_pressure_settings_set_poll_interval(
            pressure, std::chrono::duration<double>(kWebProcessCheck).count());
        web_context_.reset(WEBKIT_WEB_CONTEXT(
            g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                         "memory-pressure-settings", pressure, nullptr)));
        webkit_memory_pressure_settings_free(pressure);
        webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(
            web_context_.get(), kPageScheme, serve_page_request, new AssetTable(context.assets),
            [](gpointer table) { delete static_cast<AssetTable*>(table); });
        WebKitSecurityManager* security =
            webkit_web_context_get_security_manager(web_context_.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    }

    void run(std::function<void()> on_ready) override {
        loop_ = g_main_loop_new(nullptr, FALSE);
        wake_state_->running.store(true);
        queue_ready(std::move(on_ready));
        // A wake-up consumed before the loop ran did nothing; this one runs what it left.
        wake();
        g_running_backend = this;
        if (!quit_requested_)
            g_main_loop_run(loop_);
        g_running_backend = nullptr;
        wake_state_->running.store(false);
        g_main_loop_unref(loop_);
        loop_ = nullptr;
    }

    void quit() override {
        quit_requested_ = true;
        if (loop_ != nullptr)
            g_main_loop_quit(loop_);
    }

    void wake() override {
        if (wake_state_->pending.exchange(true))
            return;
        g_idle_add_full(G_PRIORITY_DEFAULT, run_wake, new std::shared_ptr<WakeState>(wake_state_),
                        delete_wake);
    }

    std::expected<std::shared_ptr<WindowBackend>, std::string> create_window(
        const WindowOptions& options) override {
        auto window = build_window(
            *host_, web_context_.get(), [this] { return live_web_view(); }, options);
        if (window)
            windows_[options.label] = *window;
        return window;
    }

    // Shown, unminimized and focused, the way a second start of the program finds it.
    void present_main_window() {
        auto found = windows_.find(main_label_);
        auto window = found == windows_.end() ? nullptr : found->second.lock();
        if (!window) {
            vormel::log("framework: a second start found no main window to show");
            return;
        }
        for (const auto& step :
             {&WindowBackend::show, &WindowBackend::unminimize, &WindowBackend::set_focus}) {
            if (auto done = ((*window).*step)(); !done)
                vormel::log("framework: showing the main window for a second start: {}",
                            done.error());
        }
    }

    std::expected<std::shared_ptr<TrayBackend>, std::string> create_tray(
        const TrayOptions& options) override {
        return build_tray(*host_, options);
    }

    std::expected<void, std::string> set_theme(std::optional<Theme> theme) override {
        return apply_theme(theme);
    }

    std::expected<std::vector<Monitor>, std::string> available_monitors() override {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr)
            return std::unexpected(std::string("no display"));
        std::vector<Monitor> monitors;
        const int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
                monitors.push_back(monitor_from(monitor));
        }
        return monitors;
    }

  private:
    // A web view of an open window, for the next one to share its web process with.
    WebKitWebView* live_web_view() const {
        for (const auto& [label, held] : windows_) {
            if (auto window = held.lock()) {
                if (WebKitWebView* view = web_view_of(*window))
                    return view;
            }
        }
        return nullptr;
    }

    // on_ready runs first thing in the loop, ahead of wake-ups queued before the loop started.
    void queue_ready(std::function<void()> on_ready) {
        g_idle_add_full(G_PRIORITY_HIGH, run_task, new std::function<void()>(std::move(on_ready)),
                        delete_task);
    }

    BackendHost* host_ = nullptr;
    std::string main_label_;
    std::map<std::string, std::weak_ptr<WindowBackend>, std::less<>> windows_;
    std::shared_ptr<WakeState> wake_state_;
    GObjectPtr<WebKitWebContext> web_context_;
    GMainLoop* loop_ = nullptr;
    bool quit_requested_ = false;
};

void on_second_start(GApplication*, gpointer) {
    if (g_running_backend != nullptr)
        g_running_backend->present_main_window();
}

}  // namespace

namespace {

bool timed_out(const GError* error) {
    return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

// Asks whoever holds `application_id` for its actions, which its main loop answers: a process
// that is stopped or whose loop is stuck does not. True when nobody holds the name or the holder
// answered in time.
bool holder_answers(const std::string& application_id) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return true;  // no bus: nothing to ask, and nothing to share it with
    }
    std::string path = "/" + application_id;
    std::replace(path.begin(), path.end(), '.', '/');
    std::replace(path.begin(), path.end(), '-', '_');
    GVariant* reply = g_dbus_connection_call_sync(
        bus, application_id.c_str(), path.c_str(), "org.gtk.Actions", "DescribeAll", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        static_cast<int>(std::chrono::milliseconds(kInstanceAnswerLimit).count()), nullptr, &error);
    const bool answered = !timed_out(error);
    if (reply != nullptr)
        g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);
    return answered;
}

}  // namespace

namespace {

// The bus half of the claim: the name on the session bus, kept in `instance` when claimed.
InstanceClaim claim_on_bus(const std::string& application_id, GApplication*& instance) {
    if (!g_application_id_is_valid(application_id.c_str())) {
        vormel::log("framework: {} cannot name an application on the bus; running alone",
                    application_id);
        return InstanceClaim::Claimed;
    }
    // GApplication would wait 25 s for a holder that does not answer and then run beside it.
    if (!holder_answers(application_id))
        return InstanceClaim::NoAnswer;
    GApplication* application =
        g_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    GError* error = nullptr;
    if (!g_application_register(application, nullptr, &error)) {
        // The holder answered a moment ago and has stopped since: still not a second one.
        const bool no_answer = timed_out(error);
        if (!no_answer)
            vormel::log("framework: cannot claim {} on the session bus; the lock alone decides: {}",
                        application_id, error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
        g_object_unref(application);
        return no_answer ? InstanceClaim::NoAnswer : InstanceClaim::Claimed;
    }
    if (g_application_get_is_remote(application)) {
        g_application_activate(application);
        // The activation is a message without reply: make sure it has left before this ends.
        if (GDBusConnection* bus = g_application_get_dbus_connection(application))
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(application);
        return InstanceClaim::HandedOver;
    }
    g_signal_connect(application, "activate", G_CALLBACK(on_second_start), nullptr);
    instance = application;
    return InstanceClaim::Claimed;
}

}  // namespace

namespace {
// Kept for the life of the process: it holds the name on the session bus.
GApplication* g_instance = nullptr;

void run_instance_action(GSimpleAction*, GVariant*, gpointer data) {
    run_task_now(*static_cast<std::function<void()>*>(data));
}

void delete_instance_action(gpointer data, GClosure*) {
    delete static_cast<std::function<void()>*>(data);
}
}  // namespace

void export_instance_actions(std::vector<InstanceAction> actions) {
    if (g_instance == nullptr)
        return;
    for (auto& action : actions) {
        GSimpleAction* exported = g_simple_action_new(action.name.c_str(), nullptr);
        g_signal_connect_data(exported, "activate", G_CALLBACK(run_instance_action),
                              new std::function<void()>(std::move(action.run)),
                              delete_instance_action, GConnectFlags{});
        g_action_map_add_action(G_ACTION_MAP(g_instance), G_ACTION(exported));
        g_object_unref(exported);
    }
}

InstanceClaim claim_single_instance(const std::string& application_id,
                                    const std::filesystem::path& lock_file) {
    // Kept for the life of the process: they hold the name on the session bus and the lock.
    GApplication*& instance = g_instance;
    static files::Fd lock;
    if (lock || instance != nullptr)
        return InstanceClaim::Claimed;
    // The bus first: a holder it reaches is asked to show itself instead of being refused.
    GApplication* claimed = nullptr;
    if (const auto on_bus = claim_on_bus(application_id, claimed); on_bus != InstanceClaim::Claimed)
        return on_bus;
    if (lock_file.empty()) {
        instance = claimed;
        return InstanceClaim::Claimed;
    }
    auto locked = files::lock_file(lock_file);
    if (!locked && locked.error().value() == EWOULDBLOCK) {
        if (claimed != nullptr)
            g_object_unref(claimed);
        return InstanceClaim::LockHeld;
    }
    if (!locked) {
        vormel::log("framework: cannot lock {}: {}", lock_file.string(), locked.error().message());
        if (claimed != nullptr)
            g_object_unref(claimed);
        return InstanceClaim::LockUnusable;
    }
    lock = std::move(*locked);
    instance = claimed;
    return InstanceClaim::Claimed;
}

bool on_main_thread() {
    return std::this_thread::get_id() == g_main_thread.load();
}

void queue_on_main(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                    delete_task);
}

void run_on_main(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return;
    }
    queue_on_main(std::move(task));
}

Monitor monitor_from(GdkMonitor* monitor) {
    GdkRectangle geometry{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    work = monitor_work_area(monitor);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    const char* model = gdk_monitor_get_model(monitor);
    auto size = [scale](int logical) {
        return static_cast<std::uint32_t>(std::max(0, logical) * scale);
    };
    return Monitor{model != nullptr ? model : "",
                   {geometry.x * scale, geometry.y * scale},
                   {size(geometry.width), size(geometry.height)},
                   Rect{{work.x * scale, work.y * scale}, {size(work.width), size(work.height)}},
                   static_cast<double>(scale)};
}

namespace {

// A compositor that types for us and keeps a window on a layer without the focus: there the
// windows are Wayland windows, and the status window one on its overlay layer.
bool native_wayland_session() {
    const auto offers = platform::wayland::compositor_offers();
    return offers && platform::wayland::types_through_compositor(*offers) && offers->layer_shell;
}

// The shortcut and the typing speak X11 (key grabs, XTest) except where the compositor types for
// us. Where an X display is there, as Xwayland is in a Wayland session, the windows are X11
// windows too: as a Wayland window the status window would take the focus from the X11 window
// being dictated into. A display GTK cannot open as X11 leaves the choice to GTK, so that the
// windows still come up.
bool open_display() {
    if (native_wayland_session()) {
        if (const char* asked = std::getenv("GDK_BACKEND");
            asked != nullptr && std::string_view(asked) != "wayland") {
            vormel::log(
                "framework: GDK_BACKEND={} set aside: the compositor types and shows the "
                "status window",
                asked);
            ::unsetenv("GDK_BACKEND");
        }
        gdk_set_allowed_backends("wayland,x11");
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return gtk_init_check(nullptr, nullptr) != FALSE;
    // GDK_BACKEND would outrank the allowed backends.
    if (const char* asked = std::getenv("GDK_BACKEND");
        asked != nullptr && std::string_view(asked) != "x11") {
        vormel::log(
            "framework: GDK_BACKEND={} set aside: the shortcut and typing need the X "
            "display {}",
            asked, display);
        ::unsetenv("GDK_BACKEND");
    }
    gdk_set_allowed_backends("x11");
    if (gtk_init_check(nullptr, nullptr) != FALSE) {
        install_x_error_handler();
        return true;
    }
    vormel::log(
        "framework: cannot open the X display {}; trying the desktop's other displays, "
        "where the shortcut and typing do not work",
        display);
    gdk_set_allowed_backends("*");
    return gtk_init_check(nullptr, nullptr) != FALSE;
}

}  // namespace

std::expected<std::shared_ptr<Backend>, std::string> create_backend() {
    static std::once_flag once;
    static bool initialised = false;
    static std::thread::id init_thread;
    std::call_once(once, [] {
        prepare_web_process_environment();
        initialised = open_display();
        init_thread = std::this_thread::get_id();
    });
    if (!initialised)
        return std::unexpected(std::string("cannot open the display (is DISPLAY set?)"));
    if (std::this_thread::get_id() != init_thread)
        return std::unexpected(std::string("GTK belongs to another thread"));
    g_main_thread.store(init_thread);
    return std::make_shared<GtkBackend>();
}

}  // namespace vormel::framework::gtk
