// The window-manager type of a window.
#include <gtk-layer-shell/gtk-layer-shell.h>

#include "framework/gtk/gtk_internal.h"

namespace vormel::framework::gtk {

void apply_window_kind(GtkWindow* window, WindowKind kind) {
    switch (kind) {
        case WindowKind::Normal:
            return;
        case WindowKind::Notification:
            // A Wayland compositor lets no client place its own windows, and gives the focus to
            // every window it maps; on its overlay layer, with no keyboard, the window shows
            // above the others and the focus stays where it is. A compositor without layer
            // shell would end the process at the first layer call: asked first.
            if (gtk_layer_is_supported()) {
                gtk_layer_init_for_window(window);
                gtk_layer_set_namespace(window, "vormel-status");
                gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
                gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
                gtk_layer_set_exclusive_zone(window, -1);
                gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_TOP, TRUE);
                gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_LEFT, TRUE);
                return;
            }
            // Window managers neither frame nor focus a notification, and keep it out of the
            // task list and the window switcher.
            gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
            gtk_window_set_skip_taskbar_hint(window, TRUE);
            gtk_window_set_skip_pager_hint(window, TRUE);
            return;
    }
}

bool place_layer_window(GtkWindow* window, int x, int y) {
    if (!gtk_layer_is_layer_window(window))
        return false;
    // A layer window is placed by its margins from the top left corner of its monitor.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    GdkRectangle area{};
    if (monitor != nullptr) {
        gdk_monitor_get_geometry(monitor, &area);
        gtk_layer_set_monitor(window, monitor);
    }
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_LEFT, x - area.x);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_TOP, y - area.y);
    return true;
}

}  // namespace vormel::framework::gtk
