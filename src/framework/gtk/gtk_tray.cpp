// Tray icons on libayatana-appindicator3: the icon is published as a PNG file (the indicator
// takes file names, not pixels), the menu as a GtkMenu that the indicator exports over D-Bus.
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "common/log.h"
#include "framework/gtk/gtk_internal.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace vormel::framework::gtk {

namespace {

using Void = std::expected<void, std::string>;

constexpr const char* kItemIdKey = "vormel-menu-item-id";

// Keeps only letters, digits, '-' and '_': the id becomes part of a D-Bus path and a file name.
std::string plain_name(std::string_view text) {
    std::string out;
    for (char c : text)
        out.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_');
    return out.empty() ? std::string("tray") : out;
}

// "Cmd+Q", "Ctrl+Shift+K", "Alt+Space" as a key and modifiers for the accelerator shown beside
// a menu item. Command means Control here. False when the text names no key GTK knows.
bool parse_accelerator(std::string_view text, guint& key, GdkModifierType& modifiers) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto plus = text.find('+', start);
        const auto end = plus == std::string_view::npos ? text.size() : plus;
        if (end > start)
            parts.emplace_back(text.substr(start, end - start));
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    if (parts.empty())
        return false;
    int mask = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::string name = parts[i];
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "cmd" || name == "command" || name == "ctrl" || name == "control" ||
            name == "cmdorctrl" || name == "commandorcontrol") {
            mask |= GDK_CONTROL_MASK;
        } else if (name == "alt" || name == "option") {
            mask |= GDK_MOD1_MASK;
        } else if (name == "shift") {
            mask |= GDK_SHIFT_MASK;
        } else if (name == "super" || name == "meta") {
            mask |= GDK_SUPER_MASK;
        } else {
            return false;
        }
    }
    std::string key_name = parts.back();
    if (key_name.size() == 1)
        key_name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key_name[0])));
    key = gdk_keyval_from_name(key_name.c_str());
    modifiers = static_cast<GdkModifierType>(mask);
    return key != GDK_KEY_VoidSymbol && key != 0;
}

// The menu's shape: ids and separators in order. Menus of the same shape are updated in place,
// so the desktop keeps its items.
std::vector<std::string> shape_of(const Menu& menu) {
    std::vector<std::string> shape;
    for (const auto& entry : menu.entries) {
        if (const auto* item = std::get_if<MenuItem>(&entry))
            shape.push_back("item:" + item->id);
        else
            shape.emplace_back("separator");
    }
    return shape;
}

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

GVariant* host_registered_query() {
    return g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered");
}

// The watcher's answer: is a status notifier host registered? Consumes `reply`.
bool host_registered(GVariant* reply) {
    if (reply == nullptr)
        return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool registered =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

bool status_notifier_host() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        host_registered_query(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
        nullptr, &error);
    g_object_unref(bus);
    g_clear_error(&error);
    return host_registered(reply);
}

// A template image as a symbolic icon: its shape in one colour, which every panel recolours to
// its own text colour, as it does with the desktop's symbolic icons. Runs of covered pixels in a
// row become one rectangle each; partial cover keeps its opacity.
std::string symbolic_svg(const TrayImage& image) {
    std::string svg = fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
        "viewBox=\"0 0 {0} {1}\" shape-rendering=\"crispEdges\">\n",
        image.width, image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint32_t x = 0;
        while (x < image.width) {
            const auto alpha = [&](std::uint32_t column) {
                return image.rgba[(std::size_t{y} * image.width + column) * 4 + 3];
            };
            const std::uint8_t a = alpha(x);
            std::uint32_t end = x + 1;
            while (end < image.width && alpha(end) == a)
                ++end;
            if (a == 255) {
                svg += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"1\"/>\n", x, y,
                                   end - x);
            } else if (a != 0) {
                svg += fmt::format(
                    "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"1\" opacity=\"{:.3f}\"/>\n", x,
                    y, end - x, a / 255.0);
            }
            x = end;
        }
    }
    return svg + "</svg>\n";
}

// FNV-1a of the pixels: the same shape keeps the same icon name.
std::uint64_t pixels_hash(const TrayImage& image) {
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&](std::uint8_t byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    for (std::uint8_t byte : image.rgba)
        mix(byte);
    for (int shift = 0; shift < 32; shift += 8) {
        mix(static_cast<std::uint8_t>(image.width >> shift));
        mix(static_cast<std::uint8_t>(image.height >> shift));
    }
    return hash;
}

// Menu labels go to the desktop as GTK and D-Bus menus read them, where an underscore marks the
// access key: doubled, each one shows as it stands.
std::string literal_label(std::string_view text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '_')
            out.push_back('_');
    }
    return out;
}

// A template image in its own colours, for a tray that tells nothing of its own: the shape in
// white inside a dark rim one pixel wide, which reads on a light panel and on a dark one.
// Partial cover keeps its opacity; the image grows by the rim on each side.
TrayImage with_own_contrast(const TrayImage& image) {
    const std::uint32_t width = image.width + 2;
    const std::uint32_t height = image.height + 2;
    TrayImage out{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0), width, height};
    const auto alpha = [&](std::int64_t x, std::int64_t y) -> unsigned {
        --x;
        --y;
        if (x < 0 || y < 0 || x >= image.width || y >= image.height)
            return 0;
        return image
            .rgba[(static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4 +
                  3];
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned shape = alpha(x, y);
            unsigned rim = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx)
                    rim = std::max(rim, alpha(std::int64_t{x} + dx, std::int64_t{y} + dy));
            }
            // White at the shape's cover over black at the rim's.
            const unsigned cover = shape + rim * (255 - shape) / 255;
            if (cover == 0)
                continue;
            const auto grey = static_cast<std::uint8_t>(255 * shape / cover);
            auto* pixel = &out.rgba[(std::size_t{y} * width + x) * 4];
            pixel[0] = pixel[1] = pixel[2] = grey;
            pixel[3] = static_cast<std::uint8_t>(cover);
        }
    }
    return out;
}

struct SystemTray {
    bool present = false;
    bool tells_colours = false;  // _NET_SYSTEM_TRAY_COLORS: GTK tints symbolic icons with them
};

SystemTray system_tray_on_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
        return {};
    Display* x = gdk_x11_display_get_xdisplay(display);
    const std::string name = fmt::format("_NET_SYSTEM_TRAY_S{}", XDefaultScreen(x));
    const ::Window owner = XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False));
    if (owner == None)
        return {};
    // The tray may be gone by the time it is asked.
    gdk_x11_display_error_trap_push(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool read =
        XGetWindowProperty(x, owner, XInternAtom(x, "_NET_SYSTEM_TRAY_COLORS", False), 0, 12, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success;
    gdk_x11_display_error_trap_pop_ignored(display);
    if (data != nullptr)
        XFree(data);
    return {true, read && type == XA_CARDINAL && format == 32 && count == 12};
}

class GtkTrayBackend final : public TrayBackend {
  public:
    GtkTrayBackend(BackendHost& host, std::string id) : host_(host), id_(std::move(id)) {}
    GtkTrayBackend(const GtkTrayBackend&) = delete;
    GtkTrayBackend& operator=(const GtkTrayBackend&) = delete;
    ~GtkTrayBackend() override { destroy(); }

    Void build(const TrayOptions& options) {
        const char* runtime = g_get_user_runtime_dir();
        icon_dir_ = std::filesystem::path(runtime != nullptr ? runtime : "/tmp") / "vormel-tray";
        std::error_code error;
        std::filesystem::create_directories(icon_dir_, error);
        if (error) {
            return std::unexpected(
                fmt::format("cannot create {}: {}", icon_dir_.string(), error.message()));
        }
        std::filesystem::permissions(icon_dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
        indicator_ = app_indicator_new(plain_name(id_).c_str(), "",
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (indicator_ == nullptr)
            return std::unexpected(std::string("the desktop refused the tray icon"));
        // Symbolic icons are looked up by name in this folder.
        app_indicator_set_icon_theme_path(indicator_, icon_dir_.c_str());
        title_ = options.title;
        tooltip_ = options.tooltip;
        if (auto menu = set_menu(options.menu); !menu)
            return menu;
        if (options.icon) {
            if (auto icon = set_icon(*options.icon, options.icon_is_template); !icon)
                return icon;
        }
        apply_texts();
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        follow_panels();
        return {};
    }

    // A template image becomes a symbolic icon the panel tints, or brings its own contrast to a
    // tray that gives no colours to tint with; any other is shown as drawn.
    Void set_icon(const TrayImage& image, bool is_template) override {
        if (indicator_ == nullptr)
            return std::unexpected(gone());
        if (is_template)
            template_ = image;
        else
            template_.reset();
        auto written = !is_template   ? write_png(image)
                       : own_colours_ ? write_png(with_own_contrast(image))
                                      : write_symbolic(image);
        if (!written)
            return std::unexpected(written.error());
        const auto& [path, name] = *written;
        app_indicator_set_icon_full(indicator_, name.c_str(), description().c_str());
        if (path != icon_file_)
            remove_icon_file();
        icon_file_ = path;
        icon_name_ = name;
        return {};
    }

    Void set_title(const std::optional<std::string>& title) override {
        if (indicator_ == nullptr)
            return std::unexpected(gone());
        title_ = title;
        apply_texts();
        return {};
    }

    Void set_tooltip(const std::optional<std::string>& tooltip) override {
        if (indicator_ == nullptr)
            return std::unexpected(gone());
        tooltip_ = tooltip;
        apply_texts();
        return {};
    }

    Void set_menu(const Menu& menu) override {
        if (indicator_ == nullptr)
            return std::unexpected(gone());
        if (menu_ != nullptr && shape_of(menu) == shape_) {
            for (const auto& entry : menu.entries) {
                if (const auto* item = std::get_if<MenuItem>(&entry))
                    update_item(items_.at(item->id), *item);
            }
            return {};
        }
        GtkWidget* menu_widget = gtk_menu_new();
        g_object_ref_sink(menu_widget);
        std::map<std::string, GtkWidget*> items;
        for (const auto& entry : menu.entries) {
            GtkWidget* widget = nullptr;
            if (const auto* item = std::get_if<MenuItem>(&entry)) {
                widget = gtk_menu_item_new_with_label(item->text.c_str());
                g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item->id.c_str()),
                                       g_free);
                g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
                update_item(widget, *item);
                items.emplace(item->id, widget);
            } else {
                widget = gtk_separator_menu_item_new();
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_widget), widget);
        }
        gtk_widget_show_all(menu_widget);
        app_indicator_set_menu(indicator_, GTK_MENU(menu_widget));
        drop_menu();
        menu_ = menu_widget;
        items_ = std::move(items);
        shape_ = shape_of(menu);
        return {};
    }

    // Shown means someone can see it: a status notifier host on the session bus, or a system
    // tray on the display that the indicator falls back to.
    Void set_visible(bool visible) override {
        if (indicator_ == nullptr)
            return std::unexpected(gone());
        app_indicator_set_status(
            indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
        if (!visible)
            return {};
        const bool host = status_notifier_host();
        ++host_question_;  // fresher than any answer still on its way
        status_host_ = host;
        follow_tray_owner();
        const auto tray = system_tray_on_display();
        const bool shown = host || tray.present;
        shown_is(shown);
        colours_for(host, tray);
        if (!shown) {
            return std::unexpected(std::string(
                "no status notifier host on the session bus and no system tray on the display"));
        }
        return {};
    }

    void destroy() override {
        if (indicator_ == nullptr)
            return;
        stop_following();
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(std::exchange(indicator_, nullptr));
        drop_menu();
        remove_icon_file();
    }

  private:
    std::string gone() const { return fmt::format("tray icon `{}` was removed", id_); }

    using Written = std::expected<std::pair<std::filesystem::path, std::string>, std::string>;

    // The file, and the name the indicator is given for it.
    Written write_file(const std::filesystem::path& path, const char* data, std::size_t size) {
        GError* error = nullptr;
        if (!g_file_set_contents(path.c_str(), data, static_cast<gssize>(size), &error)) {
            std::string message = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            return std::unexpected(fmt::format("cannot write {}: {}", path.string(), message));
        }
        return std::pair{path, path.string()};
    }

    // A PNG under a new name each time: the desktop caches icons by name.
    Written write_png(const TrayImage& image) {
        GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
            static_cast<int>(image.height), static_cast<int>(image.width * 4)));
        g_bytes_unref(bytes);
        gchar* png = nullptr;
        gsize png_size = 0;
        GError* error = nullptr;
        if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &png, &png_size, "png", &error, nullptr)) {
            std::string message = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            return std::unexpected(fmt::format("cannot encode the tray icon: {}", message));
        }
        const auto path =
            icon_dir_ / fmt::format("{}-{}-{}.png", ::getpid(), plain_name(id_), ++icon_serial_);
        auto written = write_file(path, png, png_size);
        g_free(png);
        return written;
    }

    // An SVG in the indicator's icon folder, found by its icon name; the name follows the
    // shape, so an unchanged shape is neither written nor renamed again.
    Written write_symbolic(const TrayImage& image) {
        const std::string name =
            fmt::format("{}-{}-{:016x}-symbolic", ::getpid(), plain_name(id_), pixels_hash(image));
        const auto path = icon_dir_ / (name + ".svg");
        if (path != icon_file_) {
            const std::string svg = symbolic_svg(image);
            if (auto written = write_file(path, svg.data(), svg.size()); !written)
                return written;
        }
        return std::pair{path, name};
    }

    // Who shows tray icons is followed by what the bus and the display announce, not by asking
    // again and again: the watcher coming and going (its name's owner), its hosts registering and
    // unregistering (its signals), and on the display the tray selection's new owner (the MANAGER
    // message to the root window), its end (the owner window's destroy notify) and its colours.
    void follow_panels() {
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (bus_) {
            watcher_watch_ = g_bus_watch_name_on_connection(
                bus_.get(), kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, &on_watcher_appeared,
                &on_watcher_vanished, this, nullptr);
            watcher_signals_ = g_dbus_connection_signal_subscribe(
                bus_.get(), kWatcher, nullptr, nullptr, "/StatusNotifierWatcher", nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &on_watcher_signal, this, nullptr);
        }
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
            if (!bus_)
                look_again();
            return;
        }
        Display* x = gdk_x11_display_get_xdisplay(display);
        tray_selection_ =
            XInternAtom(x, fmt::format("_NET_SYSTEM_TRAY_S{}", XDefaultScreen(x)).c_str(), False);
        manager_ = XInternAtom(x, "MANAGER", False);
        tray_colours_ = XInternAtom(x, "_NET_SYSTEM_TRAY_COLORS", False);
        // A new tray owner tells the root window's structure listeners.
        GdkWindow* root = gdk_get_default_root_window();
        gdk_window_set_events(
            root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_STRUCTURE_MASK));
        gdk_window_add_filter(nullptr, &on_x_event, this);
        x_filter_ = true;
        follow_tray_owner();
        // With a bus, the first look comes with the watcher's first answer (or its absence).
        if (!bus_)
            look_again();
    }

    void stop_following() {
        g_cancellable_cancel(host_cancel_.get());
        if (watcher_watch_ != 0)
            g_bus_unwatch_name(std::exchange(watcher_watch_, 0));
        if (watcher_signals_ != 0)
            g_dbus_connection_signal_unsubscribe(bus_.get(), std::exchange(watcher_signals_, 0));
        bus_.reset();
        if (std::exchange(x_filter_, false))
            gdk_window_remove_filter(nullptr, &on_x_event, this);
    }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<GtkTrayBackend*>(data)->ask_watcher();
    }
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<GtkTrayBackend*>(data);
        ++self->host_question_;  // an answer still on its way is from the watcher that went
        self->status_host_ = false;
        self->look_again();
    }
    static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*,
                                  const gchar* interface, const gchar* member, GVariant*,
                                  gpointer data) {
        const std::string_view name = member != nullptr ? member : "";
        if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered" ||
            (std::string_view(interface != nullptr ? interface : "") ==
                 "org.freedesktop.DBus.Properties" &&
             name == "PropertiesChanged"))
            static_cast<GtkTrayBackend*>(data)->ask_watcher();
    }

    // Asks the watcher, without waiting, whether a host is registered; only the latest question's
    // answer counts.
    void ask_watcher() {
        g_dbus_connection_call(bus_.get(), kWatcher, "/StatusNotifierWatcher",
                               "org.freedesktop.DBus.Properties", "Get", host_registered_query(),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
                               host_cancel_.get(), &GtkTrayBackend::on_host_answer,
                               new Question{this, ++host_question_});
    }
    struct Question {
        GtkTrayBackend* tray;
        unsigned serial;
    };
    static void on_host_answer(GObject* bus, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Question> question(static_cast<Question*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        if (cancelled) {  // the tray is gone, and `question->tray` with it
            if (reply != nullptr)
                g_variant_unref(reply);
            return;
        }
        auto* self = question->tray;
        const bool host = host_registered(reply);
        if (question->serial != self->host_question_)
            return;
        self->status_host_ = host;
        self->look_again();
    }

    static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkTrayBackend*>(data);
        const auto* event = static_cast<const XEvent*>(native);
        const bool changed =
            (event->type == ClientMessage && event->xclient.message_type == self->manager_ &&
             static_cast<Atom>(event->xclient.data.l[1]) == self->tray_selection_) ||
            (event->type == DestroyNotify && self->tray_owner_ != None &&
             event->xdestroywindow.window == self->tray_owner_) ||
            (event->type == PropertyNotify && event->xproperty.window == self->tray_owner_ &&
             event->xproperty.atom == self->tray_colours_);
        if (changed)
            self->look_again();
        return GDK_FILTER_CONTINUE;
    }

    // Listens to the tray selection's owner window for its end and its colours. The mask is the
    // one GTK's own tray icon selects there, on the same connection, so neither undoes the other.
    void follow_tray_owner() {
        GdkDisplay* display = gdk_display_get_default();
        if (!x_filter_ || display == nullptr)
            return;
        Display* x = gdk_x11_display_get_xdisplay(display);
        const ::Window owner = XGetSelectionOwner(x, tray_selection_);
        if (owner == tray_owner_)
            return;
        tray_owner_ = owner;
        if (owner == None)
            return;
        gdk_x11_display_error_trap_push(display);
        XSelectInput(x, owner, StructureNotifyMask | PropertyChangeMask);
        if (gdk_x11_display_error_trap_pop(display) != 0)
            tray_owner_ = None;  // gone already: its selection has no owner now
    }

    // The shown state and the colours from the watcher's last answer and the display as it is now.
    void look_again() {
        follow_tray_owner();
        const auto tray = system_tray_on_display();
        shown_is(status_host_ || tray.present);
        colours_for(status_host_, tray);
    }
    void shown_is(bool shown) {
        if (shown_ == shown)
            return;
        const bool first = !shown_.has_value();
        shown_ = shown;
        if (!first)
            host_.tray_shown_changed(id_, shown);
    }

    // Without a status notifier host the indicator embeds its icon in the X tray, where only a
    // tray that tells its colours gets a template image tinted to match; elsewhere GTK draws it
    // black, which a dark panel swallows.
    void colours_for(bool host, const SystemTray& tray) {
        const bool own = !host && tray.present && !tray.tells_colours;
        if (own == own_colours_)
            return;
        own_colours_ = own;
        if (template_) {
            const TrayImage image = *template_;
            if (auto set = set_icon(image, true); !set)
                vormel::log("framework: tray icon {}: {}", id_, set.error());
        }
    }

    std::string description() const { return tooltip_.value_or(title_.value_or("")); }

    // The indicator's label is the text beside the icon; its title is what hosts show as the
    // icon's name or tooltip.
    // The icon's description is what hosts read out or show beside the title: it says the same,
    // so the desktop shows one current status, not the one of the last icon change.
    void apply_texts() {
        app_indicator_set_label(indicator_, title_.value_or("").c_str(), nullptr);
        app_indicator_set_title(indicator_, description().c_str());
        if (!icon_name_.empty())
            app_indicator_set_icon_full(indicator_, icon_name_.c_str(), description().c_str());
    }

    void update_item(GtkWidget* widget, const MenuItem& item) {
        gtk_menu_item_set_use_underline(GTK_MENU_ITEM(widget), TRUE);
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget), literal_label(item.text).c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        show_accelerator(widget, item.id, item.accelerator);
    }

    // The accelerator goes through an accel group that no window uses: the menu export shows
    // it beside the item, and no key is bound.
    void show_accelerator(GtkWidget* widget, const std::string& id,
                          const std::optional<std::string>& accelerator) {
        Accelerator wanted;
        if (accelerator && !parse_accelerator(*accelerator, wanted.key, wanted.modifiers)) {
            vormel::log("framework: tray menu item {}: accelerator {} not understood", id,
                        *accelerator);
        }
        auto& shown = accelerators_[id];
        if (shown.key == wanted.key && shown.modifiers == wanted.modifiers)
            return;
        if (shown.key != 0)
            gtk_widget_remove_accelerator(widget, accel_group_.get(), shown.key, shown.modifiers);
        if (wanted.key != 0) {
            gtk_widget_add_accelerator(widget, "activate", accel_group_.get(), wanted.key,
                                       wanted.modifiers, GTK_ACCEL_VISIBLE);
        }
        shown = wanted;
    }

    void drop_menu() {
        if (menu_ == nullptr)
            return;
        for (auto& [id, widget] : items_)
            g_signal_handlers_disconnect_by_data(widget, this);
        items_.clear();
        accelerators_.clear();
        gtk_widget_destroy(menu_);
        g_object_unref(std::exchange(menu_, nullptr));
    }

    void remove_icon_file() {
        if (icon_file_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove(icon_file_, ignored);
        icon_file_.clear();
    }

    static void on_activate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<GtkTrayBackend*>(data);
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
        if (id != nullptr)
            self->host_.tray_menu_event(self->id_, id);
    }

    BackendHost& host_;
    const std::string id_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    struct Accelerator {
        guint key = 0;
        GdkModifierType modifiers{};
    };
    GObjectPtr<GtkAccelGroup> accel_group_{gtk_accel_group_new()};
    std::map<std::string, GtkWidget*> items_;
    std::map<std::string, Accelerator> accelerators_;  // as shown, by item id
    std::vector<std::string> shape_;
    std::optional<std::string> title_;
    std::optional<std::string> tooltip_;
    std::filesystem::path icon_dir_;
    std::filesystem::path icon_file_;
    std::string icon_name_;
    unsigned icon_serial_ = 0;
    GObjectPtr<GDBusConnection> bus_;
    guint watcher_watch_ = 0;
    guint watcher_signals_ = 0;
    GObjectPtr<GCancellable> host_cancel_{g_cancellable_new()};
    unsigned host_question_ = 0;  // the latest question to the watcher
    bool status_host_ = false;    // a status notifier host is registered, as last answered
    bool x_filter_ = false;
    Atom tray_selection_ = None;
    Atom manager_ = None;
    Atom tray_colours_ = None;
    ::Window tray_owner_ = None;         // listened to for its end
    std::optional<bool> shown_;          // as last told; none before the first look
    std::optional<TrayImage> template_;  // the template image shown, to draw again
    bool own_colours_ = false;           // templates are drawn in their own colours
};

}  // namespace

std::expected<std::shared_ptr<TrayBackend>, std::string> build_tray(BackendHost& host,
                                                                    const TrayOptions& options) {
    auto tray = std::make_shared<GtkTrayBackend>(host, options.id);
    if (auto built = tray->build(options); !built)
        return std::unexpected(built.error());
    return tray;
}

}  // namespace vormel::framework::gtk
