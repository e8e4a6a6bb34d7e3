// What an X error, or a window destroyed from outside, does to the program. GTK ends the process
// on any error it did not trap; but windows of other programs come and go on their own, and when
// a panel is killed the server destroys its windows together with our tray icon inside them, so
// that requests already on their way name windows, drawables and pictures that are gone. Those
// errors say nothing about this program and are logged and let pass; every other error goes on
// to the toolkit. The tray icon itself is then left to GTK, which destroys it while the status
// icon that owns it goes on using it; it is given a new window instead, which docks in the next
// panel.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>

#include <array>
#include <mutex>
#include <vector>

#include "common/log.h"
#include "framework/gtk/gtk_internal.h"

namespace vormel::framework::gtk {

namespace {

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);

// The conversions in place before ours, by error code.
std::array<WireToError, 256> g_previous{};

// Checked before any error handler runs, so also while the toolkit has a trap pushed for some
// other request: an error that comes in then, out of the trap's range, would end the program.
Bool on_gone_resource(Display* display, XErrorEvent* host, xError* wire) {
    if (WireToError previous = g_previous[host->error_code & 0xff];
        previous != nullptr && previous(display, host, wire) == False)
        return False;
    vormel::log("framework: X error {} ignored for 0x{:x} (request {}.{}): it is gone",
                static_cast<int>(host->error_code), host->resourceid,
                static_cast<int>(host->request_code), static_cast<int>(host->minor_code));
    return False;
}

// An embedded window (our tray icon) destroyed from outside, with the panel it was in.
bool lost_embedded_window(GdkEvent* event) {
    if (event->type != GDK_DESTROY)
        return false;
    GtkWidget* widget = gtk_get_event_widget(event);
    return widget != nullptr && GTK_IS_PLUG(widget) && gtk_widget_get_parent(widget) == nullptr;
}

void on_gdk_event(GdkEvent* event, gpointer) {
    if (lost_embedded_window(event)) {
        GtkWidget* widget = gtk_get_event_widget(event);
        vormel::log("framework: the tray icon went with its panel; it waits for the next one");
        const bool shown = gtk_widget_get_visible(widget) != FALSE;
        gtk_widget_hide(widget);
        gtk_widget_unrealize(widget);
        if (shown)
            gtk_widget_show(widget);
        return;
    }
    gtk_main_do_event(event);
}

}  // namespace

void install_x_error_handler() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display))
        return;
    static std::once_flag once;
    std::call_once(once, [display] {
        Display* x = gdk_x11_display_get_xdisplay(display);
        // The errors that say the resource a request named no longer exists.
        std::vector<int> codes = {BadWindow, BadDrawable, BadPixmap};
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(x, "RENDER", &opcode, &event, &error) != 0)
            codes.push_back(error + 1);  // BadPicture follows BadPictFormat
        for (int code : codes)
            g_previous[static_cast<std::size_t>(code & 0xff)] =
                XESetWireToError(x, code, &on_gone_resource);
        gdk_event_handler_set(&on_gdk_event, nullptr, nullptr);
    });
}

}  // namespace vormel::framework::gtk
