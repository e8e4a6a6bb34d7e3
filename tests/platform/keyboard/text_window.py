#!/usr/bin/python3
# A GTK text field in a process of its own, standing in for the application the user types into;
# with the argument "view", a multi-line text view, as an editor has.
# Prints its X window id, then answers "text" with its contents (JSON), "clear" with "ok" and
# "changes" with every change since the last clear as JSON [[monotonic seconds, text], ...] and
# "keys" with every key but a modifier pressed since the last clear and the Ctrl, Alt and Super
# bits of the state it carried, as JSON [[key name, bits], ...].
import json
import os
import sys
import time

os.environ["GTK_IM_MODULE"] = "gtk-im-context-simple"
import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401

window = Gtk.Window(title="vormel-text-window")
changes = []
if sys.argv[1:] == ["view"]:
    entry = Gtk.TextView()
    buffer = entry.get_buffer()

    def get_text():
        return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)

    def set_text(text):
        buffer.set_text(text)

    buffer.connect("changed", lambda b: changes.append([time.monotonic(), get_text()]))
else:
    entry = Gtk.Entry()
    get_text = entry.get_text
    set_text = entry.set_text
    entry.connect("changed", lambda e: changes.append([time.monotonic(), e.get_text()]))
keys = []
CHORD_MASK = (Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.MOD1_MASK |
              Gdk.ModifierType.SUPER_MASK | Gdk.ModifierType.META_MASK |
              Gdk.ModifierType.MOD4_MASK)


# The user's own modifier keys reach the window too; only the other keys are kept.
MODIFIER_KEYS = {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Meta_L",
                 "Meta_R", "Super_L", "Super_R", "Hyper_L", "Hyper_R", "ISO_Level3_Shift",
                 "ISO_Level5_Shift", "Mode_switch", "Caps_Lock", "Num_Lock"}


def on_key(_widget, event):
    name = Gdk.keyval_name(event.keyval) or str(event.keyval)
    if not event.is_modifier and name not in MODIFIER_KEYS:
        keys.append([name, int(event.state & CHORD_MASK)])
    return False


entry.connect("key-press-event", on_key)
window.add(entry)
window.set_default_size(600, 60)


def reply(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


shown = False


# A window manager that starts later maps the window again: the id is told once.
def on_map(*_):
    global shown
    entry.grab_focus()
    if not shown:
        shown = True
        reply(str(window.get_window().get_xid()))


def on_command(channel, _condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    command = line.strip()
    if command == "clear":
        set_text("")
        changes.clear()
        keys.clear()
        reply("ok")
    elif command == "changes":
        reply(json.dumps(changes))
    elif command == "keys":
        reply(json.dumps(keys))
    elif command == "text":
        reply(json.dumps(get_text()))
    return True


window.connect("map-event", on_map)
window.connect("destroy", Gtk.main_quit)
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.IO_IN | GLib.IO_HUP, on_command)
window.show_all()
Gtk.main()
