// Windows: a GtkWindow holding one WebKitWebView, its page from the page protocol and its bridge
// on a script-message channel with replies.
#include <fmt/format.h>

#include "common/log.h"
#include "common/memory.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/gtk/gtk_internal.h"
#include "framework/page_bridge.h"

namespace vormel::framework::gtk {

namespace {

using Void = std::expected<void, std::string>;

// One page call waiting for its reply. Only the reply is kept: WebKit lets it be answered later,
// while the script values of the message, and their context, are its own and live only as long
// as the message's signal. The answer goes out as the text of the reply's error, so no script
// value is made for it; the page bridge reads its envelope from there. The answer is sent on the
// main thread, once, and only while the view that asked is still there.
class PendingReply {
  public:
    PendingReply(WebKitScriptMessageReply* reply, GtkWidget* view)
        : reply_(webkit_script_message_reply_ref(reply)) {
        g_weak_ref_init(&view_, view);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        g_weak_ref_clear(&view_);
        // Its last release may answer the page by itself: that belongs to the main thread.
        run_on_main([reply = reply_] { webkit_script_message_reply_unref(reply); });
    }

    // Main thread.
    void send(const std::string& text) {
        if (std::exchange(sent_, true))
            return;
        GObjectPtr<GObject> view(static_cast<GObject*>(g_weak_ref_get(&view_)));
        if (view == nullptr)
            return;  // the page that asked is gone
        webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }

  private:
    WebKitScriptMessageReply* reply_;
    GWeakRef view_;
    bool sent_ = false;
};

// True when the desktop puts the window buttons at the start of the title bar ("close:").
bool buttons_at_start() {
    gchar* layout = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
    const std::string_view text = layout != nullptr ? layout : "";
    const std::string_view start = text.substr(0, text.find(':'));
    const bool at_start = start.find("close") != std::string_view::npos ||
                          start.find("minimize") != std::string_view::npos ||
                          start.find("maximize") != std::string_view::npos;
    g_free(layout);
    return at_start;
}

// The page fills the window and its own drag strip is the title bar: the window keeps
// client-side decorations under an empty, hidden title bar, and a transparent header bar as wide
// as its window buttons floats over the page's top corner. Only the buttons take the pointer;
// the rest of the strip belongs to the page. Returns the widget to put into the window; `bar`
// receives the header bar.
GtkWidget* page_under_window_buttons(GtkWindow* window, GtkWidget* view, GtkWidget*& bar_out) {
    GtkWidget* no_title_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_window_set_titlebar(window, no_title_bar);  // never shown: nothing is drawn above the page

    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar),
                                    gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(
        css.get(),
        "headerbar { background: none; border: none; box-shadow: none; min-height: 0; "
        "padding: 6px 8px; }",
        -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(bar), GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_halign(bar, buttons_at_start() ? GTK_ALIGN_START : GTK_ALIGN_END);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    gtk_widget_show_all(bar);
    bar_out = bar;

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), view);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
    return overlay;
}

// What building a page or showing a window allocated and freed (decompressed assets, page
// messages, widgets) goes back to the system once the loop has nothing else to do; one trim for
// all the requests that come before it runs.
void release_free_heap_when_idle() {
    static bool queued = false;
    if (std::exchange(queued, true))
        return;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
            queued = false;
            release_free_heap();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

constexpr const char* kMenuItemIdKey = "vormel-window-menu-item-id";

// The page size that fits the primary monitor's work area (GDK's pixels), leaving room for a thin
// window frame; nothing when no monitor is known.
std::optional<std::pair<int, int>> work_area_room() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr)
        return std::nullopt;
    constexpr int kFrame = 16;
    const GdkRectangle work = monitor_work_area(monitor);
    if (work.width <= kFrame || work.height <= kFrame)
        return std::nullopt;
    return std::pair(work.width - kFrame, work.height - kFrame);
}

bool is_own_page(const char* uri) {
    const std::string origin = std::string(kPageOrigin) + "/";
    return uri != nullptr && std::string_view(uri).starts_with(origin);
}

class GtkWindowBackend final : public WindowBackend,
                               public std::enable_shared_from_this<GtkWindowBackend> {
  public:
    GtkWindowBackend(BackendHost& host, std::string label)
        : host_(host), label_(std::move(label)) {}
    GtkWindowBackend(const GtkWindowBackend&) = delete;
    GtkWindowBackend& operator=(const GtkWindowBackend&) = delete;
    ~GtkWindowBackend() override { destroy(); }

    Void build(WebKitWebContext* web_context, std::function<WebKitWebView*()> live_view,
               const WindowOptions& options) {
        live_view_ = std::move(live_view);
        WebKitWebView* related_view = live_view_ ? live_view_() : nullptr;
        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(
                content.get(), kPageChannel, nullptr) ||
            !webkit_user_content_manager_register_script_message_handler(content.get(),
                                                                         kPaintedChannel)) {
            return std::unexpected(std::string("cannot open the page's message channel"));
        }
        add_script(content.get(), page_bridge_script(label_));
        if (!options.initialization_script.empty())
            add_script(content.get(), options.initialization_script);

        // Set before the view exists: pages that share a web process must agree on how they
        // paint, or the process ends.
        settings_.reset(webkit_settings_new());
        webkit_settings_set_enable_developer_extras(settings_.get(), FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings_.get(), FALSE);
        // Small windows that change little paint fast enough on the CPU; the GL path keeps its
        // textures and caches for as long as the page lives. A transparent page takes the GL
        // path all the same: the CPU path lays each update over the frame before it, so what an
        // earlier frame drew stays wherever the new one is clear.
        webkit_settings_set_hardware_acceleration_policy(
            settings_.get(), options.transparent ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        content_ = content.release();  // the views hold their own references; ours goes in destroy
        web_context_.reset(WEBKIT_WEB_CONTEXT(g_object_ref(web_context)));
        fixed_size_ = options.resizable
                          ? std::nullopt
                          : std::optional(std::pair(static_cast<int>(options.inner_size.width),
                                                    static_cast<int>(options.inner_size.height)));
        transparent_ = options.transparent;
        // A fixed window larger than the work area would put part of its page out of reach: it
        // takes what there is, and its page scrolls.
        if (fixed_size_) {
            if (const auto room = work_area_room()) {
                fixed_size_->first = std::min(fixed_size_->first, room->first);
                fixed_size_->second = std::min(fixed_size_->second, room->second);
            }
        }
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        view_ = new_view(related_view);

        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_set_title(window, options.title.c_str());
        const int width =
            fixed_size_ ? fixed_size_->first : static_cast<int>(options.inner_size.width);
        const int height =
            fixed_size_ ? fixed_size_->second : static_cast<int>(options.inner_size.height);
        gtk_window_set_default_size(window, width, height);
        gtk_window_set_resizable(window, options.resizable);
        gtk_window_set_decorated(window, options.decorations);
        GtkWidget* top = view_;  // what the window holds
        if (options.decorations && options.hidden_title && options.overlay_title_bar) {
            top = page_under_window_buttons(window, view_, title_bar_);
        } else if (options.decorations && options.hidden_title) {
            // A title bar without text that keeps the window buttons: an empty widget stands
            // where the title would be drawn. GTK copies the bar's title into the window's when
            // the bar is set, so the window's own title (for the task list) is set again after.
            GtkWidget* bar = gtk_header_bar_new();
            gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
            gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar),
                                            gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
            gtk_widget_show_all(bar);
            gtk_window_set_titlebar(window, bar);
            gtk_window_set_title(window, options.title.c_str());
            title_bar_ = bar;
        }
        if (options.transparent) {
            GdkScreen* screen = gtk_widget_get_screen(window_);
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
                gtk_widget_set_visual(window_, rgba);
            gtk_widget_set_app_paintable(window_, TRUE);
        }
        gtk_window_set_keep_above(window, options.always_on_top);
        if (options.visible_on_all_workspaces)
            gtk_window_stick(window);
        gtk_window_set_accept_focus(window, options.focusable);
        gtk_window_set_focus_on_map(window, options.focusable && options.focused);
        gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
        gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
        apply_window_kind(window, options.kind);
        gtk_container_add(GTK_CONTAINER(window_), top);
        gtk_widget_show(view_);
        gtk_widget_show(top);

        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
        g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
        g_signal_connect(content_, "script-message-with-reply-received::vormel",
                         G_CALLBACK(on_message), this);
        g_signal_connect(content_, "script-message-received::vormelPainted", G_CALLBACK(on_painted),
                         this);

        release_page_when_hidden_ = options.release_page_when_hidden;
        release_page_after_ = options.release_page_after;
        page_ = options.page;
        load(page_);
        if (options.visible)
            appear();
        return {};
    }

    WebKitWebView* web_view() const { return view_ != nullptr ? WEBKIT_WEB_VIEW(view_) : nullptr; }

    Void show() override { return show_page(page_); }
    Void show_page(const std::string& page) override {
        if (window_ == nullptr)
            return std::unexpected(gone());
        if (!gtk_widget_get_visible(window_)) {
            stop_release_wait();
            if (view_ == nullptr)
                rebuild_page(page);
            appear();
        }
        return {};
    }
    Void hide() override {
        return with_window([&](GtkWindow* window) {
            stop_waiting_for_paint();
            gtk_widget_hide(GTK_WIDGET(window));
            if (release_page_when_hidden_ && release_page_after_.count() > 0)
                start_release_wait();
            else if (release_page_when_hidden_)
                release_page();
            release_free_heap_when_idle();
        });
    }
    std::expected<bool, std::string> is_visible() override {
        if (window_ == nullptr)
            return std::unexpected(gone());
        return gtk_widget_get_visible(window_) != FALSE;
    }
    Void unminimize() override {
        return with_window([&](GtkWindow* window) { gtk_window_deiconify(window); });
    }
    Void minimize() override {
        return with_window([&](GtkWindow* window) { gtk_window_iconify(window); });
    }
    Void set_title_bar_menu(const std::optional<Menu>& menu) override {
        if (window_ == nullptr)
            return std::unexpected(gone());
        if (title_bar_ == nullptr)
            return std::unexpected(fmt::format("window `{}` has no title bar of its own", label_));
        if (menu_button_ != nullptr) {
            GtkWidget* button = std::exchange(menu_button_, nullptr);
            forget_menu(button);
            gtk_window_remove_accel_group(GTK_WINDOW(window_), accel_group_.get());
            gtk_widget_destroy(button);
            accel_group_.reset();
        }
        if (!menu)
            return {};
        GtkWidget* popup = gtk_menu_new();
        for (const auto& entry : menu->entries) {
            GtkWidget* widget = nullptr;
            if (const auto* item = std::get_if<MenuItem>(&entry)) {
                // Plain labels: an underscore is a character, not a mnemonic.
                widget = gtk_menu_item_new_with_label(item->text.c_str());
                gtk_widget_set_sensitive(widget, item->enabled);
                g_object_set_data_full(G_OBJECT(widget), kMenuItemIdKey, g_strdup(item->id.c_str()),
                                       g_free);
                g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item), this);
            } else {
                widget = gtk_separator_menu_item_new();
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(popup), widget);
        }
        gtk_widget_show_all(popup);
        menu_button_ = gtk_menu_button_new();
        gtk_menu_button_set_popup(GTK_MENU_BUTTON(menu_button_), popup);
        gtk_button_set_image(
            GTK_BUTTON(menu_button_),
            gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_MENU));
        gtk_button_set_relief(GTK_BUTTON(menu_button_), GTK_RELIEF_NONE);
        gtk_widget_set_tooltip_text(menu_button_, "Menu");
        // F10 opens it, as it opens the main menu of desktop applications.
        accel_group_.reset(gtk_accel_group_new());
        gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_.get());
        gtk_widget_add_accelerator(menu_button_, "clicked", accel_group_.get(), GDK_KEY_F10,
                                   static_cast<GdkModifierType>(0), static_cast<GtkAccelFlags>(0));
        gtk_header_bar_pack_end(GTK_HEADER_BAR(title_bar_), menu_button_);
        gtk_widget_show_all(menu_button_);
        return {};
    }
    Void set_focus() override {
        return with_window([&](GtkWindow* window) {
            // A hidden or unfocusable window leaves the focus where it is.
            if (gtk_widget_get_visible(window_) && gtk_window_get_accept_focus(window))
                gtk_window_present(window);
        });
    }
    Void set_focusable(bool focusable) override {
        return with_window([&](GtkWindow* window) {
            gtk_window_set_accept_focus(window, focusable);
            gtk_window_set_focus_on_map(window, focusable);
        });
    }
    Void set_ignore_cursor_events(bool ignore) override {
        return with_window([&](GtkWindow*) {
            if (ignore) {
                // An empty input shape: every pointer event goes to whatever is below.
                cairo_region_t* nothing = cairo_region_create();
                gtk_widget_input_shape_combine_region(window_, nothing);
                cairo_region_destroy(nothing);
            } else {
                gtk_widget_input_shape_combine_region(window_, nullptr);
            }
        });
    }
    Void set_position(PhysicalPosition position) override {
        return with_window([&](GtkWindow* window) {
            // GTK places windows in its own (scaled) pixels.
            const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
            if (!place_layer_window(window, position.x / scale, position.y / scale))
                gtk_window_move(window, position.x / scale, position.y / scale);
        });
    }
    std::expected<PhysicalSize, std::string> outer_size() override {
        if (window_ == nullptr)
            return std::unexpected(gone());
        const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
        int width = 0;
        int height = 0;
        if (GdkWindow* native = gtk_widget_get_window(window_);
            native != nullptr && gtk_widget_get_realized(window_)) {
            GdkRectangle frame{};
            gdk_window_get_frame_extents(native, &frame);
            width = frame.width;
            height = frame.height;
        } else {
            gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        }
        return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width) * scale),
                            static_cast<std::uint32_t>(std::max(0, height) * scale)};
    }
    std::expected<std::optional<Monitor>, std::string> current_monitor() override {
        if (window_ == nullptr)
            return std::unexpected(gone());
        GdkWindow* native = gtk_widget_get_window(window_);
        if (native == nullptr)
            return std::optional<Monitor>{};
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), native);
        if (monitor == nullptr)
            return std::optional<Monitor>{};
        return std::optional<Monitor>(monitor_from(monitor));
    }
    Void eval(const std::string& script) override {
        if (window_ == nullptr)
            return std::unexpected(gone());
        if (view_ == nullptr)
            return {};  // the page was let go: there is nothing to run the script in
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return {};
    }
    Void deliver_event(const std::string& event, const Json& payload) override {
        return eval(page_event_script(event, payload));
    }
    Void start_dragging() override {
        if (window_ == nullptr)
            return std::unexpected(gone());
        if (!gtk_widget_get_visible(window_))
            return std::unexpected(fmt::format("window `{}` is hidden", label_));
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
        GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr)
            return std::unexpected(std::string("no pointer to drag with"));
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
        return {};
    }
    Void toggle_maximize() override {
        return with_window([&](GtkWindow* window) {
            if (!gtk_window_get_resizable(window))
                return;
            if (gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else
                gtk_window_maximize(window);
        });
    }
    void destroy() override {
        if (window_ == nullptr)
            return;
        stop_waiting_for_paint();
        stop_release_wait();
        GtkWidget* window = std::exchange(window_, nullptr);
        GtkWidget* view = std::exchange(view_, nullptr);
        title_bar_ = nullptr;
        live_view_ = nullptr;
        page_parent_ = nullptr;
        if (GtkWidget* button = std::exchange(menu_button_, nullptr))
            forget_menu(button);
        WebKitUserContentManager* content = std::exchange(content_, nullptr);
        // No signal reaches this object from here on, also not those the destruction emits.
        g_signal_handlers_disconnect_by_data(window, this);
        if (view != nullptr)
            g_signal_handlers_disconnect_by_data(view, this);
        g_signal_handlers_disconnect_by_data(content, this);
        webkit_user_content_manager_unregister_script_message_handler(content, kPageChannel);
        webkit_user_content_manager_unregister_script_message_handler(content, kPaintedChannel);
        gtk_widget_destroy(window);
        g_object_unref(content);
    }

  private:
    std::string gone() const { return fmt::format("window `{}` was destroyed", label_); }

    // A view for the window's page. Related to another view, it shares that view's web process:
    // one process serves every window.
    GtkWidget* new_view(WebKitWebView* related) {
        GtkWidget* view =
            related != nullptr
                ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                          settings_.get(), "user-content-manager", content_,
                                          nullptr))
                : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(),
                                          "settings", settings_.get(), "user-content-manager",
                                          content_, nullptr));
        // A fixed window takes the size of its content, so the content asks for the size.
        if (fixed_size_)
            gtk_widget_set_size_request(view, fixed_size_->first, fixed_size_->second);
        if (transparent_) {
            const GdkRGBA clear{0, 0, 0, 0};
            webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
        }
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_gone), this);
        return view;
    }

    void load(std::string page) {
        while (page.starts_with('/'))
            page.erase(page.begin());
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view_),
                                 fmt::format("{}/{}", kPageOrigin, page).c_str());
    }
    // The view goes, and with it the page: its document, its scripts' objects and, when no other
    // window has a page, the web process itself. Nothing of the page is kept for its return.
    void release_page() {
        if (view_ == nullptr)
            return;
        GtkWidget* view = std::exchange(view_, nullptr);
        page_parent_ = gtk_widget_get_parent(view);
        g_signal_handlers_disconnect_by_data(view, this);
        gtk_container_remove(GTK_CONTAINER(page_parent_), view);
    }
    void start_release_wait() {
        stop_release_wait();
        release_wait_ = g_timeout_add_full(
            G_PRIORITY_LOW, static_cast<guint>(release_page_after_.count()), on_release_wait_over,
            new std::weak_ptr<GtkWindowBackend>(weak_from_this()),
            [](gpointer data) { delete static_cast<std::weak_ptr<GtkWindowBackend>*>(data); });
    }
    void stop_release_wait() {
        if (release_wait_ != 0)
            g_source_remove(std::exchange(release_wait_, 0));
    }
    static gboolean on_release_wait_over(gpointer data) {
        if (auto self = static_cast<std::weak_ptr<GtkWindowBackend>*>(data)->lock()) {
            self->release_wait_ = 0;  // this source ends with the return
            if (self->window_ != nullptr && !gtk_widget_get_visible(self->window_)) {
                self->release_page();
                release_free_heap_when_idle();
            }
        }
        return G_SOURCE_REMOVE;
    }
    // A new view where the old one was, in the web process of another window's page if one is
    // open, loading `page`.
    void rebuild_page(const std::string& page) {
        view_ = new_view(live_view_ ? live_view_() : nullptr);
        gtk_container_add(GTK_CONTAINER(page_parent_), view_);
        gtk_widget_show(view_);
        load(page);
    }

    // Maps the window clear to the compositor until its page has drawn a frame (or kPaintWait
    // has passed): a compositing desktop never shows it empty. The window and its page draw as
    // they always do (a page gets frames only while it is drawn); without a compositor the window
    // shows at once, as it would otherwise.
    void appear() {
        stop_waiting_for_paint();
        painted_since_shown_ = false;
        waiting_for_paint_ = true;
        gtk_widget_realize(window_);
        set_compositor_opacity(0.0);
        gtk_widget_show(window_);
        // A kept page hidden and shown again quickly may never see its visibility change, and
        // then it would not report the frame this wait is for: ask it again.
        if (view_ != nullptr)
            (void)eval("window.__VORMEL_REPORT_PAINTED__ && window.__VORMEL_REPORT_PAINTED__();");
        paint_wait_ = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(kPaintWait.count()), on_paint_wait_over,
            new std::weak_ptr<GtkWindowBackend>(weak_from_this()),
            [](gpointer data) { delete static_cast<std::weak_ptr<GtkWindowBackend>*>(data); });
    }
    void stop_waiting_for_paint() {
        if (paint_wait_ != 0)
            g_source_remove(std::exchange(paint_wait_, 0));
        if (waiting_for_paint_ && window_ != nullptr)
            set_compositor_opacity(1.0);
        waiting_for_paint_ = false;
    }
    // The opacity the compositor gives the whole window; GTK's own widget opacity would stop the
    // window, and with it the page, from drawing.
    void set_compositor_opacity(double opacity) {
        if (GdkWindow* native = gtk_widget_get_window(window_))
            gdk_window_set_opacity(native, opacity);
    }
    static gboolean on_paint_wait_over(gpointer data) {
        if (auto self = static_cast<std::weak_ptr<GtkWindowBackend>*>(data)->lock()) {
            self->paint_wait_ = 0;  // this source ends with the return
            if (self->waiting_for_paint_)
                vormel::log("framework: window {}: no frame drawn within {} ms; shown as it is",
                            self->label_, kPaintWait.count());
            self->stop_waiting_for_paint();
        }
        return G_SOURCE_REMOVE;
    }
    static void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
        auto self = static_cast<GtkWindowBackend*>(data)->shared_from_this();
        if (self->window_ == nullptr || !gtk_widget_get_visible(self->window_))
            return;
        self->stop_waiting_for_paint();
        if (!std::exchange(self->painted_since_shown_, true))
            self->host_.window_painted(self->label_);
    }

    template <class F>
    Void with_window(F&& change) {
        if (window_ == nullptr)
            return std::unexpected(gone());
        change(GTK_WINDOW(window_));
        return {};
    }

    // No item of the button's menu reaches this object any more.
    void forget_menu(GtkWidget* button) {
        GtkMenu* popup = gtk_menu_button_get_popup(GTK_MENU_BUTTON(button));
        if (popup == nullptr)
            return;
        GList* items = gtk_container_get_children(GTK_CONTAINER(popup));
        for (GList* at = items; at != nullptr; at = at->next)
            g_signal_handlers_disconnect_by_data(at->data, this);
        g_list_free(items);
    }

    static void on_menu_item(GtkMenuItem* item, gpointer data) {
        auto self = static_cast<GtkWindowBackend*>(data)->shared_from_this();
        const auto* id =
            static_cast<const char*>(g_object_get_data(G_OBJECT(item), kMenuItemIdKey));
        if (id != nullptr)
            self->host_.window_menu_event(self->label_, id);
    }

    static void add_script(WebKitUserContentManager* content, const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    // The handlers keep the object alive while the framework runs: a close may drop the
    // framework's last reference to it.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto self = static_cast<GtkWindowBackend*>(data)->shared_from_this();
        self->host_.close_requested(self->label_);
        return TRUE;  // the framework decides, and destroys the window itself
    }
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
        static_cast<GtkWindowBackend*>(data)->focus_changed(true);
        return FALSE;
    }
    static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
        static_cast<GtkWindowBackend*>(data)->focus_changed(false);
        return FALSE;
    }
    void focus_changed(bool focused) {
        (void)deliver_event(std::string(kFocusChangedEvent), focused);
    }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto self = static_cast<GtkWindowBackend*>(data)->shared_from_this();
        if (event == WEBKIT_LOAD_STARTED)
            self->host_.page_load(self->label_, PageLoadEvent::Started);
        else if (event == WEBKIT_LOAD_FINISHED) {
            self->host_.page_load(self->label_, PageLoadEvent::Finished);
            release_free_heap_when_idle();
        }
    }
    // Pages stay on the application's origin and never open windows of their own.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<GtkWindowBackend*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
            return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_own_page(uri) || (uri != nullptr && std::string_view(uri) == "about:blank"))
            return FALSE;
        vormel::log("framework: window {}: navigation to {} refused", self->label_,
                    uri != nullptr ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    static gboolean on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
        vormel::log("framework: window {}: the page's web process ended ({})",
                    static_cast<GtkWindowBackend*>(data)->label_, static_cast<int>(reason));
        return FALSE;
    }
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
        auto self = static_cast<GtkWindowBackend*>(data)->shared_from_this();
        auto pending = std::make_shared<PendingReply>(reply, self->view_);
        ReplySink sink = [pending](InvokeResult result) {
            run_on_main([pending, text = page_reply(result)] { pending->send(text); });
        };
        if (!jsc_value_is_string(value)) {
            sink({false, "a page message must be a JSON text"});
            return TRUE;
        }
        char* text = jsc_value_to_string(value);
        auto message = parse_page_message(text != nullptr ? text : "");
        g_free(text);
        if (!message) {
            sink({false, message.error()});
            return TRUE;
        }
        self->host_.page_command(self->label_, std::move(message->command),
                                 std::move(message->args), std::move(sink));
        return TRUE;
    }

    BackendHost& host_;
    const std::string label_;
    GtkWidget* window_ = nullptr;
    GtkWidget* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    GtkWidget* title_bar_ = nullptr;    // the header bar of an own title bar; the window owns it
    GtkWidget* menu_button_ = nullptr;  // inside title_bar_
    GObjectPtr<GtkAccelGroup> accel_group_;
    // What a page built again is made from.
    std::string page_;  // the window's own page, as created
    bool release_page_when_hidden_ = false;
    std::chrono::milliseconds release_page_after_{0};
    guint release_wait_ = 0;            // the source that lets the hidden window's page go
    GtkWidget* page_parent_ = nullptr;  // the container the view sits in; the window owns it
    GObjectPtr<WebKitWebContext> web_context_;
    GObjectPtr<WebKitSettings> settings_;
    std::function<WebKitWebView*()> live_view_;
    std::optional<std::pair<int, int>> fixed_size_;
    bool transparent_ = false;
    bool waiting_for_paint_ = false;  // shown, without opacity until its page draws
    bool painted_since_shown_ = false;
    guint paint_wait_ = 0;  // the source that ends the wait
};

}  // namespace

std::expected<std::shared_ptr<WindowBackend>, std::string> build_window(
    BackendHost& host, WebKitWebContext* web_context, std::function<WebKitWebView*()> live_view,
    const WindowOptions& options) {
    auto window = std::make_shared<GtkWindowBackend>(host, options.label);
    if (auto built = window->build(web_context, std::move(live_view), options); !built)
        return std::unexpected(built.error());
    return window;
}

WebKitWebView* web_view_of(WindowBackend& window) {
    auto* own = dynamic_cast<GtkWindowBackend*>(&window);
    return own != nullptr ? own->web_view() : nullptr;
}

}  // namespace vormel::framework::gtk
