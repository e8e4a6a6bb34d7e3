#!/usr/bin/python3
"""Prints the tray's status line each time it changes, with the monotonic time, as
    <seconds> <label>
one line per change, flushed at once; runs until it is ended."""
import sys
import time

from gi.repository import Gio, GLib

sys.path.insert(0, sys.argv[1])
import dbusmenu  # noqa: E402

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
name, path = dbusmenu.find_item(bus, "vormel-tray")
menu_path = dbusmenu.prop(bus, name, path, "Menu")
last = None


def report(*_):
    global last
    items = dbusmenu.layout(bus, name, menu_path)
    label = items[0]["label"] if items else ""
    if label != last:
        last = label
        print(f"{time.monotonic():.6f} {label}", flush=True)


for signal in ("ItemsPropertiesUpdated", "LayoutUpdated"):
    bus.signal_subscribe(name, dbusmenu.MENU, signal, menu_path, None,
                         Gio.DBusSignalFlags.NONE, report)
report()
GLib.MainLoop().run()
