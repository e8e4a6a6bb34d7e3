// Inside the GTK backend: the window and tray implementations and the helpers they share.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "framework/backend.h"

namespace vormel::framework::gtk {

// True on the thread that initialised GTK.
bool on_main_thread();
// After the X display is open: errors about windows and drawables that are gone (a killed
// panel's, with our icon inside) are logged and let pass instead of ending the program, and a
// tray icon whose window went with its panel gets a new one that docks in the next panel.
void install_x_error_handler();
// Runs `task` on the main thread: at once when called there, otherwise from the main loop, in
// the order of the calls.
void run_on_main(std::function<void()> task);
// Queues `task` for the main loop even when called on the main thread.
void queue_on_main(std::function<void()> task);

// Owning reference to a GObject.
template <class T>
struct GObjectUnref {
    void operator()(T* object) const {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

Monitor monitor_from(GdkMonitor* monitor);

// The native parts of every window in `theme`, none: the desktop's (gtk_theme.cpp).
std::expected<void, std::string> apply_theme(std::optional<Theme> theme);

// Sets the window-manager type of a window not yet shown (gtk_window_kind.cpp).
void apply_window_kind(GtkWindow* window, WindowKind kind);
// Places a window on a layer of the compositor (see apply_window_kind) with its top left corner at
// (x, y) in GTK's pixels; false for any other window, which the caller places itself.
bool place_layer_window(GtkWindow* window, int x, int y);
// The monitor's work area in GDK's pixels: on X11 its geometry less the panels' struts and
// within _NET_WORKAREA when the window manager publishes one; GDK's own answer elsewhere
// (gtk_workarea.cpp).
GdkRectangle monitor_work_area(GdkMonitor* monitor);

// How long a window that is shown waits, without opacity, for its page to draw a frame.
inline constexpr std::chrono::milliseconds kPaintWait{3000};

// `live_view` names a web view of another open window, if any: a page built for this window
// shares that view's web process.
std::expected<std::shared_ptr<WindowBackend>, std::string> build_window(
    BackendHost& host, WebKitWebContext* web_context, std::function<WebKitWebView*()> live_view,
    const WindowOptions& options);
// The window's web view, or nullptr once destroyed (or when not one of ours).
WebKitWebView* web_view_of(WindowBackend& window);

std::expected<std::shared_ptr<TrayBackend>, std::string> build_tray(BackendHost& host,
                                                                    const TrayOptions& options);

}  // namespace vormel::framework::gtk
