#!/usr/bin/python3
# compositor_keyboard.py READY_FILE
# Gives a headless mutter a keyboard of its own, as a real session has one: a remote-desktop
# session whose keyboard taps Shift once, so that the compositor announces a keyboard and
# Xwayland makes its xwayland-keyboard device. READY_FILE is written once that is done; the
# keyboard stays until this program is ended (the compositor drops the session with our bus
# connection).
import signal
import sys

from gi.repository import Gio, GLib

BUS_NAME = "org.gnome.Mutter.RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"
SHIFT_L = 0xFFE1

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, interface, method, args=None, reply=None):
    return bus.call_sync(BUS_NAME, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE,
                         10000, None)


session = call("/org/gnome/Mutter/RemoteDesktop", BUS_NAME, "CreateSession", None,
               "(o)").unpack()[0]
call(session, SESSION, "Start")
for pressed in (True, False):
    call(session, SESSION, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (SHIFT_L, pressed)))
with open(sys.argv[1], "w") as ready:
    ready.write(session + "\n")
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
while True:
    signal.pause()
