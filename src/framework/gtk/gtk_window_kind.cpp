// The window-manager type of a window.
#include "framework/gtk/gtk_internal.h"

namespace vormel::framework::gtk {

void apply_window_kind(GtkWindow* window, WindowKind kind) {
    switch (kind) {
        case WindowKind::Normal:
            return;
        case WindowKind::Notification:
            // Window managers neither frame nor focus a notification, and keep it out of the
            // task list and the window switcher.
            gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
            gtk_window_set_skip_taskbar_hint(window, TRUE);
            gtk_window_set_skip_pager_hint(window, TRUE);
            return;
    }
}

}  // namespace vormel::framework::gtk
