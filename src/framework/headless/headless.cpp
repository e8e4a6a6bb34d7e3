#include "framework/headless/headless.h"

#include <algorithm>

#include <fmt/format.h>

namespace vormel::framework::headless {

namespace {

using Void = std::expected<void, std::string>;
using SharedState = std::shared_ptr<Guarded<HeadlessBackend::State>>;

class HeadlessWindow final : public WindowBackend {
  public:
    HeadlessWindow(SharedState state, std::string label)
        : state_(std::move(state)), label_(std::move(label)) {}

    Void show() override {
        return change([](WindowRecord& w) { shown(w, w.options.page); });
    }
    Void show_page(const std::string& page) override {
        return change([&page](WindowRecord& w) { shown(w, page); });
    }
    Void hide() override {
        return change([](WindowRecord& w) {
            w.visible = false;
            w.focused = false;
            w.page_released =
                w.options.release_page_when_hidden && w.options.release_page_after.count() == 0;
        });
    }
    std::expected<bool, std::string> is_visible() override {
        auto held = state_->lock_ignoring_poison();
        if (auto failed = failure(*held))
            return std::unexpected(*failed);
        return record(*held).visible;
    }
    Void unminimize() override {
        return change([](WindowRecord& w) { w.minimized = false; });
    }
    Void minimize() override {
        return change([](WindowRecord& w) { w.minimized = true; });
    }
    Void set_title_bar_menu(const std::optional<Menu>& menu) override {
        return change([&](WindowRecord& w) { w.title_bar_menu = menu; });
    }
    Void set_focus() override {
        auto held = state_->lock_ignoring_poison();
        if (auto failed = failure(*held))
            return std::unexpected(*failed);
        WindowRecord& self = record(*held);
        if (!self.focusable || !self.visible)
            return {};  // the desktop keeps the focus where it is
        for (auto& [label, w] : held->windows)
            w.focused = false;
        self.focused = true;
        return {};
    }
    Void set_focusable(bool focusable) override {
        return change([focusable](WindowRecord& w) {
            w.focusable = focusable;
            if (!focusable)
                w.focused = false;
        });
    }
    Void set_ignore_cursor_events(bool ignore) override {
        return change([ignore](WindowRecord& w) { w.ignore_cursor_events = ignore; });
    }
    Void set_position(PhysicalPosition position) override {
        return change([position](WindowRecord& w) { w.position = position; });
    }
    std::expected<PhysicalSize, std::string> outer_size() override {
        auto held = state_->lock_ignoring_poison();
        if (auto failed = failure(*held))
            return std::unexpected(*failed);
        const auto& size = record(*held).options.inner_size;
        return PhysicalSize{static_cast<std::uint32_t>(size.width),
                            static_cast<std::uint32_t>(size.height)};
    }
    std::expected<std::optional<Monitor>, std::string> current_monitor() override {
        auto held = state_->lock_ignoring_poison();
        if (auto failed = failure(*held))
            return std::unexpected(*failed);
        if (auto found = held->monitor_overrides.find(label_);
            found != held->monitor_overrides.end()) {
            return found->second;
        }
        const auto& position = record(*held).position;
        for (const auto& monitor : held->monitors) {
            if (!position)
                return monitor;
            const auto& p = monitor.position;
            if (position->x >= p.x && position->y >= p.y &&
                position->x < p.x + static_cast<std::int64_t>(monitor.size.width) &&
                position->y < p.y + static_cast<std::int64_t>(monitor.size.height)) {
                return monitor;
            }
        }
        return std::optional<Monitor>{};
    }
    Void eval(const std::string& script) override {
        return change([&script](WindowRecord& w) {
            if (!w.page_released)
                w.scripts.push_back(script);
        });
    }
    Void deliver_event(const std::string& event, const Json& payload) override {
        return change([&](WindowRecord& w) {
            if (!w.page_released)
                w.events.push_back({event, payload});
        });
    }
    Void start_dragging() override {
        return change([](WindowRecord& w) { ++w.drags; });
    }
    Void toggle_maximize() override {
        return change([](WindowRecord& w) { ++w.maximize_toggles; });
    }
    void destroy() override {
        auto held = state_->lock_ignoring_poison();
        if (held->windows.erase(label_) > 0)
            held->destroyed.push_back(label_);
    }

  private:
    static void shown(WindowRecord& w, const std::string& page) {
        if (!w.visible && std::exchange(w.page_released, false))
            w.rebuilt_pages.push_back(page);
        w.visible = true;
    }
    std::optional<std::string> failure(const HeadlessBackend::State& state) const {
        if (!state.windows.contains(label_))
            return fmt::format("window {} was destroyed", label_);
        if (auto found = state.failing_windows.find(label_); found != state.failing_windows.end()) {
            return found->second;
        }
        return std::nullopt;
    }
    WindowRecord& record(HeadlessBackend::State& state) {
        return state.windows.find(label_)->second;
    }
    template <class F>
    Void change(F&& edit) {
        auto held = state_->lock_ignoring_poison();
        if (auto failed = failure(*held))
            return std::unexpected(*failed);
        edit(record(*held));
        return {};
    }

    SharedState state_;
    std::string label_;
};

class HeadlessTray final : public TrayBackend {
  public:
    HeadlessTray(SharedState state, std::string id)
        : state_(std::move(state)), id_(std::move(id)) {}

    Void set_icon(const TrayImage& image, bool is_template) override {
        return change([&](TrayRecord& t) {
            t.icon = image;
            t.icon_is_template = is_template;
        });
    }
    Void set_title(const std::optional<std::string>& title) override {
        return change([&](TrayRecord& t) { t.title = title; });
    }
    Void set_tooltip(const std::optional<std::string>& tooltip) override {
        return change([&](TrayRecord& t) { t.tooltip = tooltip; });
    }
    Void set_menu(const Menu& menu) override {
        return change([&](TrayRecord& t) { t.menu = menu; });
    }
    Void set_visible(bool visible) override {
        auto held = state_->lock_ignoring_poison();
        auto found = held->trays.find(id_);
        if (found == held->trays.end())
            return std::unexpected(fmt::format("tray {} is gone", id_));
        found->second.visible = visible;
        if (visible && !held->panel)
            return std::unexpected(std::string("no panel shows tray icons"));
        return {};
    }
    void destroy() override { state_->lock_ignoring_poison()->trays.erase(id_); }

  private:
    template <class F>
    Void change(F&& edit) {
        auto held = state_->lock_ignoring_poison();
        auto found = held->trays.find(id_);
        if (found == held->trays.end())
            return std::unexpected(fmt::format("tray {} is gone", id_));
        edit(found->second);
        return {};
    }
    SharedState state_;
    std::string id_;
};

}  // namespace

HeadlessBackend::HeadlessBackend() : state_(std::make_shared<Guarded<State>>()) {
    state_->lock_ignoring_poison()->monitors = {
        Monitor{"HEADLESS-1", {0, 0}, {1920, 1080}, Rect{{0, 32}, {1920, 1048}}, 1.0}};
}

HeadlessBackend::~HeadlessBackend() = default;

std::size_t HeadlessBackend::run_pending() {
    return host_ == nullptr ? 0 : host_->run_main_queue();
}

std::optional<WindowRecord> HeadlessBackend::window(const std::string& label) const {
    auto held = state_->lock_ignoring_poison();
    auto found = held->windows.find(label);
    if (found == held->windows.end())
        return std::nullopt;
    return found->second;
}

std::vector<std::string> HeadlessBackend::window_labels() const {
    std::vector<std::string> labels;
    auto held = state_->lock_ignoring_poison();
    for (const auto& [label, record] : held->windows)
        labels.push_back(label);
    return labels;
}

std::vector<std::string> HeadlessBackend::destroyed_windows() const {
    return state_->lock_ignoring_poison()->destroyed;
}

std::optional<TrayRecord> HeadlessBackend::tray(const std::string& id) const {
    auto held = state_->lock_ignoring_poison();
    auto found = held->trays.find(id);
    if (found == held->trays.end())
        return std::nullopt;
    return found->second;
}

std::future<InvokeResult> HeadlessBackend::invoke(const std::string& label,
                                                  const std::string& command, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<InvokeResult>>();
    auto reply = promise->get_future();
    host_->page_command(label, command, std::move(args),
                        [promise](InvokeResult result) { promise->set_value(std::move(result)); });
    return reply;
}

void HeadlessBackend::request_close(const std::string& label) {
    host_->close_requested(label);
}

void HeadlessBackend::load_page(const std::string& label) {
    host_->page_load(label, PageLoadEvent::Started);
    host_->page_load(label, PageLoadEvent::Finished);
}

void HeadlessBackend::paint_page(const std::string& label) {
    host_->window_painted(label);
}

void HeadlessBackend::click_menu_item(const std::string& tray_id, const std::string& item_id) {
    host_->tray_menu_event(tray_id, item_id);
}

void HeadlessBackend::tray_icon_event(const std::string& tray_id, const TrayIconEvent& event) {
    host_->tray_icon_event(tray_id, event);
}

void HeadlessBackend::set_panel(bool present) {
    std::vector<std::string> ids;
    {
        auto held = state_->lock_ignoring_poison();
        held->panel = present;
        for (const auto& [id, record] : held->trays)
            ids.push_back(id);
    }
    for (const auto& id : ids)
        host_->tray_shown_changed(id, present);
}

void HeadlessBackend::click_title_bar_menu_item(const std::string& label,
                                                const std::string& item_id) {
    host_->window_menu_event(label, item_id);
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
    state_->lock_ignoring_poison()->monitors = std::move(monitors);
}

void HeadlessBackend::set_current_monitor(const std::string& label,
                                          std::optional<Monitor> monitor) {
    state_->lock_ignoring_poison()->monitor_overrides[label] = std::move(monitor);
}

void HeadlessBackend::fail_window_creation(std::optional<std::string> error) {
    state_->lock_ignoring_poison()->window_failure = std::move(error);
}

void HeadlessBackend::fail_tray_creation(std::optional<std::string> error) {
    state_->lock_ignoring_poison()->tray_failure = std::move(error);
}

void HeadlessBackend::fail_window_calls(const std::string& label,
                                        std::optional<std::string> error) {
    auto held = state_->lock_ignoring_poison();
    if (error) {
        held->failing_windows[label] = *error;
    } else {
        held->failing_windows.erase(label);
    }
}

bool HeadlessBackend::quit_requested() const {
    return state_->lock_ignoring_poison()->quit;
}

std::optional<Theme> HeadlessBackend::theme() const {
    return state_->lock_ignoring_poison()->theme;
}

std::expected<void, std::string> HeadlessBackend::set_theme(std::optional<Theme> theme) {
    state_->lock_ignoring_poison()->theme = theme;
    return {};
}

void HeadlessBackend::attach(BackendHost& host, const Context&) {
    host_ = &host;
}

void HeadlessBackend::run(std::function<void()> on_ready) {
    on_ready();
    for (;;) {
        {
            std::unique_lock lock(loop_mutex_);
            loop_wake_.wait(lock, [&] { return woken_ || quit_requested(); });
            woken_ = false;
        }
        if (quit_requested())
            return;
        host_->run_main_queue();
    }
}

void HeadlessBackend::quit() {
    state_->lock_ignoring_poison()->quit = true;
    std::lock_guard lock(loop_mutex_);
    loop_wake_.notify_all();
}

void HeadlessBackend::wake() {
    std::lock_guard lock(loop_mutex_);
    woken_ = true;
    loop_wake_.notify_all();
}

std::expected<std::shared_ptr<WindowBackend>, std::string> HeadlessBackend::create_window(
    const WindowOptions& options) {
    auto held = state_->lock_ignoring_poison();
    if (held->window_failure)
        return std::unexpected(*held->window_failure);
    WindowRecord record;
    record.options = options;
    record.visible = options.visible;
    record.focusable = options.focusable;
    record.focused = options.visible && options.focused && options.focusable;
    if (record.focused) {
        for (auto& [label, w] : held->windows)
            w.focused = false;
    }
    held->windows.emplace(options.label, std::move(record));
    return std::make_shared<HeadlessWindow>(state_, options.label);
}

std::expected<std::shared_ptr<TrayBackend>, std::string> HeadlessBackend::create_tray(
    const TrayOptions& options) {
    auto held = state_->lock_ignoring_poison();
    if (held->tray_failure)
        return std::unexpected(*held->tray_failure);
    held->trays.emplace(options.id, TrayRecord{options.id, options.icon, options.icon_is_template,
                                               options.title, options.tooltip, options.menu, true});
    return std::make_shared<HeadlessTray>(state_, options.id);
}

std::expected<std::vector<Monitor>, std::string> HeadlessBackend::available_monitors() {
    return state_->lock_ignoring_poison()->monitors;
}

}  // namespace vormel::framework::headless
