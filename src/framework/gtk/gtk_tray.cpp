// Tray icons on libayatana-appindicator3: the icon is published as a PNG file (the indicator
// takes file names, not pixels), the menu as a GtkMenu that the indicator exports over D-Bus.
#include <unistd.h>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>

#include "common/log.h"
#include "framework/gtk/gtk_internal.h"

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

bool status_notifier_host() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool registered =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

bool system_tray_on_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
        return false;
    Display* x = gdk_x11_display_get_xdisplay(display);
    const std::string name = fmt::format("_NET_SYSTEM_TRAY_S{}", XDefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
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
        return {};
    }

    // The desktop has no tint for template images; the pixels are shown as drawn.
    Void set_icon(const TrayImage& image, bool) override {
        if (indicator_ == nullptr)
            return std::unexpected(gone());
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
        // A new name each time: the desktop caches icons by name.
        const auto path =
            icon_dir_ / fmt::format("{}-{}-{}.png", ::getpid(), plain_name(id_), ++icon_serial_);
        const bool written =
            g_file_set_contents(path.c_str(), png, static_cast<gssize>(png_size), &error);
        g_free(png);
        if (!written) {
            std::string message = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            return std::unexpected(fmt::format("cannot write {}: {}", path.string(), message));
        }
        app_indicator_set_icon_full(indicator_, path.c_str(), description().c_str());
        remove_icon_file();
        icon_file_ = path;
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
        if (visible && !status_notifier_host() && !system_tray_on_display()) {
            return std::unexpected(std::string(
                "no status notifier host on the session bus and no system tray on the display"));
        }
        return {};
    }

    void destroy() override {
        if (indicator_ == nullptr)
            return;
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(std::exchange(indicator_, nullptr));
        drop_menu();
        remove_icon_file();
    }

  private:
    std::string gone() const { return fmt::format("tray icon `{}` was removed", id_); }

    std::string description() const { return tooltip_.value_or(title_.value_or("")); }

    // The indicator's label is the text beside the icon; its title is what hosts show as the
    // icon's name or tooltip.
    void apply_texts() {
        app_indicator_set_label(indicator_, title_.value_or("").c_str(), nullptr);
        app_indicator_set_title(indicator_, description().c_str());
    }

    void update_item(GtkWidget* widget, const MenuItem& item) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget), item.text.c_str());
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
    unsigned icon_serial_ = 0;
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
