#!/usr/bin/python3
# A GTK window that takes the keyboard the way a modal prompt or an open menu does (a seat grab,
# XInput 2 under X11) as soon as it is shown, prints "held" or "refused", and holds the grab until
# its standard input closes.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

window = Gtk.Window(title="vormel-grabbing-window")
window.set_default_size(200, 60)


def on_map(*_):
    seat = Gdk.Display.get_default().get_default_seat()
    status = seat.grab(window.get_window(), Gdk.SeatCapabilities.KEYBOARD, True, None, None,
                       None, None)
    sys.stdout.write("held\n" if status == Gdk.GrabStatus.SUCCESS else "refused\n")
    sys.stdout.flush()


def on_input(*_):
    Gtk.main_quit()
    return False


window.connect("map-event", on_map)
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_IN | GLib.IO_HUP, on_input)
window.show_all()
Gtk.main()
