#include "framework/core.h"

#include <cxxabi.h>
#include <cstdlib>
#include <set>

#include "common/log.h"
#include "framework/paths.h"

namespace vormel::framework {

namespace {

std::string type_name(std::type_index type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

std::expected<void, std::string> check_image(const TrayImage& image) {
    const auto expected_bytes = std::size_t{image.width} * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.rgba.size() != expected_bytes) {
        return std::unexpected(fmt::format("tray icon image of {}x{} needs {} bytes, not {}",
                                           image.width, image.height, expected_bytes,
                                           image.rgba.size()));
    }
    return {};
}

std::expected<void, std::string> check_menu(const Menu& menu) {
    std::set<std::string, std::less<>> ids;
    for (const auto& entry : menu.entries) {
        const auto* item = std::get_if<MenuItem>(&entry);
        if (item == nullptr)
            continue;
        if (item->id.empty())
            return std::unexpected(std::string("menu item without an id"));
        if (!ids.insert(item->id).second) {
            return std::unexpected(fmt::format("menu item id `{}` is used twice", item->id));
        }
    }
    return {};
}

MenuItem* find_item(Menu& menu, const std::string& id) {
    for (auto& entry : menu.entries) {
        if (auto* item = std::get_if<MenuItem>(&entry); item != nullptr && item->id == id) {
            return item;
        }
    }
    return nullptr;
}

}  // namespace

// ---- Core -------------------------------------------------------------------------------------

Core::Core(std::shared_ptr<Backend> backend_in, Context context_in, CommandHandler handler_in)
    : backend(std::move(backend_in)),
      context(std::move(context_in)),
      handler(std::move(handler_in)),
      main_thread(std::this_thread::get_id()) {}

std::expected<void, std::string> Core::post(std::function<void()> task) {
    {
        auto held = queue.lock_ignoring_poison();
        if (held->closed)
            return std::unexpected(std::string(kLoopEnded));
        held->tasks.push_back(std::move(task));
    }
    backend->wake();
    return {};
}

std::size_t Core::run_main_queue() {
    std::size_t ran = 0;
    // Once an exit went ahead nothing more runs; shutdown drops what is left.
    while (!exiting) {
        std::function<void()> task;
        {
            auto held = queue.lock_ignoring_poison();
            if (held->tasks.empty())
                break;
            task = std::move(held->tasks.front());
            held->tasks.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            vormel::log("framework: a task on the main thread failed: {}", e.what());
        } catch (...) {
            vormel::log("framework: a task on the main thread failed");
        }
        ++ran;
    }
    return ran;
}

bool Core::window_open(const std::string& label,
                       const std::shared_ptr<WindowBackend>& window_backend) {
    auto held = windows.lock_ignoring_poison();
    auto found = held->find(label);
    return found != held->end() && found->second.backend == window_backend;
}

std::optional<Window> Core::find_window(const std::string& label) {
    auto held = windows.lock_ignoring_poison();
    auto found = held->find(label);
    if (found == held->end())
        return std::nullopt;
    return Window(weak_from_this(), label, found->second.backend);
}

std::expected<Window, std::string> Core::create_window(WindowOptions options) {
    return on_main<std::expected<Window, std::string>>(
        [self = shared_from_this(),
         options = std::move(options)]() -> std::expected<Window, std::string> {
            if (options.label.empty())
                return std::unexpected(std::string("a window needs a label"));
            if (self->find_window(options.label)) {
                return std::unexpected(
                    fmt::format("a window with the label `{}` already exists", options.label));
            }
            auto built = self->backend->create_window(options);
            if (!built)
                return std::unexpected(built.error());
            self->windows.lock_ignoring_poison()->emplace(
                options.label, WindowEntry{*built, options.on_page_load, {}});
            return Window(self->weak_from_this(), options.label, *built);
        });
}

std::expected<TrayIcon, std::string> Core::create_tray(TrayOptions options) {
    return on_main<std::expected<TrayIcon, std::string>>(
        [self = shared_from_this(),
         options = std::move(options)]() -> std::expected<TrayIcon, std::string> {
            if (options.id.empty())
                return std::unexpected(std::string("a tray icon needs an id"));
            if (self->trays.lock_ignoring_poison()->contains(options.id)) {
                return std::unexpected(
                    fmt::format("a tray icon with the id `{}` already exists", options.id));
            }
            if (options.icon) {
                if (auto checked = check_image(*options.icon); !checked) {
                    return std::unexpected(checked.error());
                }
            }
            if (auto checked = check_menu(options.menu); !checked) {
                return std::unexpected(checked.error());
            }
            auto built = self->backend->create_tray(options);
            if (!built)
                return std::unexpected(built.error());
            self->trays.lock_ignoring_poison()->emplace(
                options.id, TrayEntry{*built, options.menu, options.on_menu_event,
                                      options.on_tray_icon_event, options.on_shown_changed});
            return TrayIcon(self->weak_from_this(), options.id);
        });
}

std::expected<void, std::string> Core::tray_call(
    const std::string& id,
    std::function<std::expected<void, std::string>(TrayBackend&, Menu& menu)> fn) {
    using R = std::expected<void, std::string>;
    return on_main<R>([self = shared_from_this(), id, fn = std::move(fn)]() -> R {
        std::shared_ptr<TrayBackend> tray;
        Menu menu;
        {
            auto held = self->trays.lock_ignoring_poison();
            auto found = held->find(id);
            if (found == held->end()) {
                return std::unexpected(fmt::format("tray icon `{}` is gone", id));
            }
            tray = found->second.backend;
            menu = found->second.menu;
        }
        // The menu copy is kept only when the backend took the change.
        auto done = fn(*tray, menu);
        if (done) {
            auto held = self->trays.lock_ignoring_poison();
            if (auto found = held->find(id); found != held->end())
                found->second.menu = std::move(menu);
        }
        return done;
    });
}

std::expected<void, std::string> Core::emit(std::optional<std::string> label, std::string event,
                                            Json payload) {
    if (queue.lock_ignoring_poison()->closed)
        return std::unexpected(std::string(kLoopEnded));
    if (label && !find_window(*label)) {
        return std::unexpected(fmt::format("window `{}` not found", *label));
    }
    // Held weakly, as a queued exit is: an event queued for a loop that never runs must not keep
    // the core that owns the queue alive.
    auto deliver = [weak = weak_from_this(), label, event = std::move(event),
                    payload = std::move(payload)] {
        const auto self = weak.lock();
        if (!self)
            return;
        std::vector<std::shared_ptr<WindowBackend>> targets;
        {
            auto held = self->windows.lock_ignoring_poison();
            for (const auto& [name, entry] : *held) {
                if (!label || name == *label)
                    targets.push_back(entry.backend);
            }
        }
        for (const auto& target : targets)
            (void)target->deliver_event(event, payload);
    };
    if (is_main_thread()) {
        deliver();
        return {};
    }
    return post(std::move(deliver));
}

void Core::dispatch(RunEvent& event) {
    if (!on_event)
        return;
    try {
        on_event(app(), event);
    } catch (const std::exception& e) {
        vormel::log("framework: the run-event callback failed: {}", e.what());
    }
}

void Core::request_close(const std::string& label) {
    auto found = windows.lock_ignoring_poison()->contains(label);
    if (!found || exiting)
        return;
    RunEvent event{RunEvent::Kind::WindowCloseRequested, std::nullopt, label};
    dispatch(event);
    if (event.prevented)
        return;
    std::shared_ptr<WindowBackend> closing;
    bool none_left = false;
    {
        auto held = windows.lock_ignoring_poison();
        auto entry = held->find(label);
        if (entry == held->end())
            return;
        closing = std::move(entry->second.backend);
        held->erase(entry);
        none_left = held->empty();
    }
    closing->destroy();
    if (none_left)
        request_exit(std::nullopt, false);
}

void Core::request_exit(std::optional<int> code, bool restart_wanted) {
    if (exiting)
        return;
    RunEvent event{RunEvent::Kind::ExitRequested, code, {}};
    dispatch(event);
    if (event.prevented)
        return;
    exiting = true;
    exit_code = code.value_or(0);
    restart = restart_wanted;
    backend->quit();
}

void Core::shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        auto held = queue.lock_ignoring_poison();
        held->closed = true;
        dropped.swap(held->tasks);
    }
    dropped.clear();  // waiters on dropped calls learn that the loop ended
    RunEvent event{RunEvent::Kind::Exit, std::nullopt, {}};
    dispatch(event);
    std::map<std::string, WindowEntry, std::less<>> open_windows;
    std::map<std::string, TrayEntry, std::less<>> open_trays;
    std::map<std::type_index, std::shared_ptr<void>> registered;
    open_windows.swap(*windows.lock_ignoring_poison());
    open_trays.swap(*trays.lock_ignoring_poison());
    registered.swap(*states.lock_ignoring_poison());
    for (auto& [label, entry] : open_windows)
        entry.backend->destroy();
    for (auto& [id, entry] : open_trays)
        entry.backend->destroy();
    // Released here, outside every lock: they may hold App handles of their own.
    open_windows.clear();
    open_trays.clear();
    registered.clear();
    plugins.clear();
    handler = nullptr;
    on_event = nullptr;
}

void Core::close_requested(std::string_view label) {
    request_close(std::string(label));
}

void Core::window_painted(std::string_view label) {
    if (!windows.lock_ignoring_poison()->contains(label))
        return;
    RunEvent event{RunEvent::Kind::WindowPainted, std::nullopt, std::string(label)};
    dispatch(event);
}

void Core::page_load(std::string_view label, PageLoadEvent event) {
    std::function<void(App, Window, PageLoadEvent)> handler_copy;
    std::shared_ptr<WindowBackend> window_backend;
    {
        auto held = windows.lock_ignoring_poison();
        auto found = held->find(label);
        if (found == held->end())
            return;
        handler_copy = found->second.on_page_load;
        window_backend = found->second.backend;
    }
    if (!handler_copy)
        return;
    try {
        handler_copy(app(), Window(weak_from_this(), std::string(label), window_backend), event);
    } catch (const std::exception& e) {
        vormel::log("framework: page-load handler of {} failed: {}", label, e.what());
    }
}

void Core::tray_menu_event(std::string_view tray_id, const std::string& item_id) {
    std::function<void(App, const std::string&)> handler_copy;
    {
        auto held = trays.lock_ignoring_poison();
        auto found = held->find(tray_id);
        if (found == held->end())
            return;
        handler_copy = found->second.on_menu_event;
    }
    if (!handler_copy)
        return;
    try {
        handler_copy(app(), item_id);
    } catch (const std::exception& e) {
        vormel::log("framework: tray menu handler failed: {}", e.what());
    }
}

void Core::tray_icon_event(std::string_view tray_id, const TrayIconEvent& event) {
    std::function<void(App, const TrayIconEvent&)> handler_copy;
    {
        auto held = trays.lock_ignoring_poison();
        auto found = held->find(tray_id);
        if (found == held->end())
            return;
        handler_copy = found->second.on_tray_icon_event;
    }
    if (!handler_copy)
        return;
    try {
        handler_copy(app(), event);
    } catch (const std::exception& e) {
        vormel::log("framework: tray icon handler failed: {}", e.what());
    }
}

void Core::tray_shown_changed(std::string_view tray_id, bool shown) {
    std::function<void(App, bool)> handler_copy;
    {
        auto held = trays.lock_ignoring_poison();
        auto found = held->find(tray_id);
        if (found == held->end())
            return;
        handler_copy = found->second.on_shown_changed;
    }
    if (!handler_copy)
        return;
    try {
        handler_copy(app(), shown);
    } catch (const std::exception& e) {
        vormel::log("framework: tray shown handler failed: {}", e.what());
    }
}

void Core::window_menu_event(std::string_view label, const std::string& item_id) {
    std::function<void(App, const std::string&)> handler_copy;
    {
        auto held = windows.lock_ignoring_poison();
        auto found = held->find(label);
        if (found == held->end())
            return;
        handler_copy = found->second.on_title_bar_menu;
    }
    if (!handler_copy)
        return;
    try {
        handler_copy(app(), item_id);
    } catch (const std::exception& e) {
        vormel::log("framework: title-bar menu handler of {} failed: {}", label, e.what());
    }
}

// ---- App --------------------------------------------------------------------------------------

App App::create(std::shared_ptr<Backend> backend, Context context, CommandHandler command_handler) {
    auto core =
        std::make_shared<Core>(std::move(backend), std::move(context), std::move(command_handler));
    core->backend->attach(*core, core->context);
    return App(core);
}

bool App::has_state(std::type_index type) const {
    return core_->states.lock_ignoring_poison()->contains(type);
}

bool App::insert_state(std::type_index type, std::shared_ptr<void> value) {
    return core_->states.lock_ignoring_poison()->emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::find_state(std::type_index type) const {
    auto held = core_->states.lock_ignoring_poison();
    auto found = held->find(type);
    return found == held->end() ? nullptr : found->second;
}

void App::missing_state(std::type_index type) {
    vormel::log("framework: state not managed: {}; register it with manage() first",
                type_name(type));
    std::abort();
}

std::expected<void, std::string> App::emit(const std::string& event, const Json& payload) const {
    return core_->emit(std::nullopt, event, payload);
}

std::expected<void, std::string> App::emit_to(const std::string& label, const std::string& event,
                                              const Json& payload) const {
    return core_->emit(label, event, payload);
}

std::expected<void, std::string> App::run_on_main_thread(std::function<void()> task) const {
    return core_->post(std::move(task));
}

bool App::is_main_thread() const {
    return core_->is_main_thread();
}

std::optional<Window> App::get_window(const std::string& label) const {
    return core_->find_window(label);
}

std::vector<std::string> App::window_labels() const {
    std::vector<std::string> labels;
    auto held = core_->windows.lock_ignoring_poison();
    for (const auto& [label, entry] : *held)
        labels.push_back(label);
    return labels;
}

std::expected<Window, std::string> App::create_window(WindowOptions options) const {
    return core_->create_window(std::move(options));
}

std::expected<TrayIcon, std::string> App::create_tray(TrayOptions options) const {
    return core_->create_tray(std::move(options));
}

std::expected<std::vector<Monitor>, std::string> App::available_monitors() const {
    using R = std::expected<std::vector<Monitor>, std::string>;
    return core_->on_main<R>([core = core_] { return core->backend->available_monitors(); });
}

std::expected<void, std::string> App::set_theme(std::optional<Theme> theme) const {
    using R = std::expected<void, std::string>;
    return core_->on_main<R>([core = core_, theme] { return core->backend->set_theme(theme); });
}

// The queued request holds its core weakly: a queue that never runs (an application that never
// starts its loop) must not keep the core that owns it alive.
void App::exit(int code) const {
    (void)core_->post([weak = std::weak_ptr<Core>(core_), code] {
        if (auto core = weak.lock())
            core->request_exit(code, false);
    });
}

void App::restart() const {
    (void)core_->post([weak = std::weak_ptr<Core>(core_)] {
        if (auto core = weak.lock())
            core->request_exit(0, true);
    });
}

std::expected<std::filesystem::path, std::string> App::app_config_dir() const {
    return user_dir(UserDir::Config, core_->context.bundle_identifier, &std::getenv);
}

std::expected<std::filesystem::path, std::string> App::app_data_dir() const {
    return user_dir(UserDir::Data, core_->context.bundle_identifier, &std::getenv);
}

std::expected<std::filesystem::path, std::string> App::app_cache_dir() const {
    return user_dir(UserDir::Cache, core_->context.bundle_identifier, &std::getenv);
}

const std::string& App::version() const {
    return core_->context.version;
}

const Context& App::context() const {
    return core_->context;
}

// ---- Window -----------------------------------------------------------------------------------

namespace {
template <class R>
R call(const std::weak_ptr<Core>& weak, const std::string& label,
       const std::shared_ptr<WindowBackend>& backend, std::function<R(WindowBackend&)> fn) {
    auto core = weak.lock();
    if (!core)
        return std::unexpected(std::string("the application has ended"));
    return core->window_call<R>(label, backend, std::move(fn));
}
using Void = std::expected<void, std::string>;
}  // namespace

Void Window::show() const {
    return call<Void>(core_, label_, backend_, [](WindowBackend& w) { return w.show(); });
}
Void Window::show_page(std::string page) const {
    return call<Void>(core_, label_, backend_,
                      [page = std::move(page)](WindowBackend& w) { return w.show_page(page); });
}
Void Window::hide() const {
    return call<Void>(core_, label_, backend_, [](WindowBackend& w) { return w.hide(); });
}
std::expected<bool, std::string> Window::is_visible() const {
    return call<std::expected<bool, std::string>>(core_, label_, backend_,
                                                  [](WindowBackend& w) { return w.is_visible(); });
}
Void Window::unminimize() const {
    return call<Void>(core_, label_, backend_, [](WindowBackend& w) { return w.unminimize(); });
}
Void Window::minimize() const {
    return call<Void>(core_, label_, backend_, [](WindowBackend& w) { return w.minimize(); });
}
Void Window::set_title_bar_menu(std::optional<Menu> menu,
                                std::function<void(App, const std::string&)> on_item) const {
    if (menu) {
        if (auto checked = check_menu(*menu); !checked)
            return checked;
    }
    auto core = core_.lock();
    if (!core)
        return std::unexpected(std::string("the application has ended"));
    return core->window_call<Void>(
        label_, backend_,
        [core, label = label_, menu = std::move(menu),
         on_item = std::move(on_item)](WindowBackend& w) mutable -> Void {
            if (auto done = w.set_title_bar_menu(menu); !done)
                return done;
            auto held = core->windows.lock_ignoring_poison();
            if (auto found = held->find(label); found != held->end())
                found->second.on_title_bar_menu = menu ? std::move(on_item) : nullptr;
            return {};
        });
}
Void Window::set_focus() const {
    return call<Void>(core_, label_, backend_, [](WindowBackend& w) { return w.set_focus(); });
}
Void Window::set_focusable(bool focusable) const {
    return call<Void>(core_, label_, backend_,
                      [focusable](WindowBackend& w) { return w.set_focusable(focusable); });
}
Void Window::set_ignore_cursor_events(bool ignore) const {
    return call<Void>(core_, label_, backend_,
                      [ignore](WindowBackend& w) { return w.set_ignore_cursor_events(ignore); });
}
Void Window::set_position(PhysicalPosition position) const {
    return call<Void>(core_, label_, backend_,
                      [position](WindowBackend& w) { return w.set_position(position); });
}
std::expected<PhysicalSize, std::string> Window::outer_size() const {
    return call<std::expected<PhysicalSize, std::string>>(
        core_, label_, backend_, [](WindowBackend& w) { return w.outer_size(); });
}
std::expected<std::optional<Monitor>, std::string> Window::current_monitor() const {
    return call<std::expected<std::optional<Monitor>, std::string>>(
        core_, label_, backend_, [](WindowBackend& w) { return w.current_monitor(); });
}
std::expected<std::vector<Monitor>, std::string> Window::available_monitors() const {
    auto core = core_.lock();
    if (!core)
        return std::unexpected(std::string("the application has ended"));
    return core->app().available_monitors();
}
Void Window::eval(const std::string& script) const {
    return call<Void>(core_, label_, backend_,
                      [script](WindowBackend& w) { return w.eval(script); });
}
Void Window::close() const {
    auto core = core_.lock();
    if (!core)
        return std::unexpected(std::string("the application has ended"));
    return core->window_call<Void>(label_, backend_,
                                   [core, label = label_](WindowBackend&) -> Void {
                                       core->request_close(label);
                                       return {};
                                   });
}

// ---- TrayIcon ---------------------------------------------------------------------------------

namespace {
Void tray(const std::weak_ptr<Core>& weak, const std::string& id,
          std::function<Void(TrayBackend&, Menu&)> fn) {
    auto core = weak.lock();
    if (!core)
        return std::unexpected(std::string("the application has ended"));
    return core->tray_call(id, std::move(fn));
}
}  // namespace

Void TrayIcon::set_icon(TrayImage image, bool is_template) const {
    if (auto checked = check_image(image); !checked)
        return checked;
    return tray(core_, id_, [image = std::move(image), is_template](TrayBackend& t, Menu&) {
        return t.set_icon(image, is_template);
    });
}
Void TrayIcon::set_title(std::optional<std::string> title) const {
    return tray(core_, id_,
                [title = std::move(title)](TrayBackend& t, Menu&) { return t.set_title(title); });
}
Void TrayIcon::set_tooltip(std::optional<std::string> tooltip) const {
    return tray(core_, id_, [tooltip = std::move(tooltip)](TrayBackend& t, Menu&) {
        return t.set_tooltip(tooltip);
    });
}
Void TrayIcon::set_menu(Menu menu) const {
    if (auto checked = check_menu(menu); !checked)
        return checked;
    return tray(core_, id_, [menu = std::move(menu)](TrayBackend& t, Menu& current) -> Void {
        auto done = t.set_menu(menu);
        if (done)
            current = menu;
        return done;
    });
}
Void TrayIcon::set_item_text(const std::string& item_id, std::string text) const {
    return tray(core_, id_,
                [item_id, text = std::move(text)](TrayBackend& t, Menu& current) -> Void {
                    Menu changed = current;
                    MenuItem* item = find_item(changed, item_id);
                    if (item == nullptr)
                        return std::unexpected(fmt::format("menu item `{}` not found", item_id));
                    item->text = text;
                    auto done = t.set_menu(changed);
                    if (done)
                        current = std::move(changed);
                    return done;
                });
}
Void TrayIcon::set_item_enabled(const std::string& item_id, bool enabled) const {
    return tray(core_, id_, [item_id, enabled](TrayBackend& t, Menu& current) -> Void {
        Menu changed = current;
        MenuItem* item = find_item(changed, item_id);
        if (item == nullptr)
            return std::unexpected(fmt::format("menu item `{}` not found", item_id));
        item->enabled = enabled;
        auto done = t.set_menu(changed);
        if (done)
            current = std::move(changed);
        return done;
    });
}
Void TrayIcon::set_visible(bool visible) const {
    return tray(core_, id_, [visible](TrayBackend& t, Menu&) { return t.set_visible(visible); });
}

}  // namespace vormel::framework
