#!/usr/bin/python3
# A text window that records what it receives: wayland_receiver.py gtk3|gtk4 OUT [STALL_SECONDS]
# Every change of its text is written to OUT (whole, replaced atomically); each focus change of
# its window is appended to OUT.focus as "in" or "out". With STALL_SECONDS it stops reading
# events for that long at its first character, as a busy program does. SIGUSR1 empties it.
import os
import signal
import sys
import time

toolkit, out = sys.argv[1], sys.argv[2]
stall = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0

import gi

gi.require_version("Gtk", "3.0" if toolkit == "gtk3" else "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

stalled = False


pending = False


def write(buffer):
    global pending
    pending = False
    text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
    with open(out + ".part", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".part", out)
    return False


def record(buffer):
    # Written once the window has nothing else to do: a window that writes a file per key
    # falls behind the keys.
    global pending, stalled
    if not pending:
        pending = True
        GLib.idle_add(write, buffer)
    if stall and not stalled:
        stalled = True
        time.sleep(stall)


def focus(state):
    with open(out + ".focus", "a", encoding="utf-8") as f:
        f.write(state + "\n")


view = Gtk.TextView()
view.get_buffer().connect("changed", record)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lambda: view.get_buffer().set_text("") or True)
if toolkit == "gtk3":
    window = Gtk.Window(title="receiver-" + toolkit)
    window.connect("focus-in-event", lambda *_: focus("in"))
    window.connect("focus-out-event", lambda *_: focus("out"))
    window.connect("destroy", Gtk.main_quit)
    window.add(view)
    window.show_all()
    Gtk.main()
else:
    loop = GLib.MainLoop()
    window = Gtk.Window(title="receiver-" + toolkit)
    window.connect("notify::is-active", lambda w, _: focus("in" if w.is_active() else "out"))
    window.connect("close-request", lambda *_: loop.quit())
    window.set_child(view)
    view.grab_focus()
    window.present()
    loop.run()
