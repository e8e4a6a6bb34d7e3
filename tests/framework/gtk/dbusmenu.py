#!/usr/bin/python3
"""Reads and clicks a tray icon's menu over D-Bus, as a desktop panel does.

    dbusmenu.py dump TRAY_ID          prints {"icon": ..., "items": [...]} as JSON
    dbusmenu.py click TRAY_ID LABEL   sends "clicked" to the item with that label
    dbusmenu.py icon TRAY_ID SIZE FG  prints the icon as a panel whose text colour is FG
                                      ("#rrggbb") draws it at SIZE pixels:
                                      {"width", "height", "rgba": hex, "symbolic"}
    dbusmenu.py serve                 answers requests until its input ends: each line a JSON
                                      array of the arguments above, each answer one line,
                                      {"out": what the command prints} or {"error": why}; a
                                      missing tray item is an error at once, not waited for
Labels are given as a panel shows them: "__" is one underscore, a single one marks the access
key and is not shown.
"""
import json
import sys
import time

from gi.repository import Gio, GLib

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def call(bus, name, path, interface, method, args, reply_type):
    return bus.call_sync(name, path, interface, method, args,
                         GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


# The name that held each tray's item last: asked first, as every other client on the bus may
# take its full time-out to answer (one stopped, or busy with a server that is).
found_names = {}


def find_item(bus, tray_id, tries=100):
    """The bus name holding the tray's item object, and the item's path."""
    # Object paths allow only letters, digits and "_"; the indicator maps the rest to "_".
    path = "/org/ayatana/NotificationItem/" + "".join(
        c if c.isalnum() or c == "_" else "_" for c in tray_id)
    for attempt in range(tries):
        if attempt:
            time.sleep(0.05)
        names = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus", "ListNames", None, "(as)")[0]
        last = found_names.get(tray_id)
        if last in names:
            names = [last] + [name for name in names if name != last]
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                     GLib.Variant("(ss)", (ITEM, "Menu")), "(v)")
                found_names[tray_id] = name
                return name, path
            except GLib.Error:
                pass
    sys.exit("no tray item " + tray_id + " on the bus")


def prop(bus, name, path, key):
    return call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (ITEM, key)), "(v)")[0]


def shown_label(label):
    out, i = [], 0
    while i < len(label):
        if label[i] == "_":
            if label[i + 1:i + 2] == "_":
                out.append("_")
                i += 1
        else:
            out.append(label[i])
        i += 1
    return "".join(out)


def icon(bus, name, path, size, foreground):
    """The icon's pixels as a GTK panel loads them: by name from the item's theme path and the
    desktop's themes, a symbolic icon in the panel's text colour; a file name as it is."""
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gtk
    icon_name = prop(bus, name, path, "IconName")
    symbolic = False
    if icon_name.startswith("/"):
        from gi.repository import GdkPixbuf
        pixbuf = GdkPixbuf.Pixbuf.new_from_file(icon_name)
    else:
        theme = Gtk.IconTheme.new()
        theme_path = prop(bus, name, path, "IconThemePath")
        if theme_path:
            theme.prepend_search_path(theme_path)
        info = theme.lookup_icon(icon_name, size, 0)
        if info is None:
            sys.exit("no icon named " + icon_name)
        colour = Gdk.RGBA()
        colour.parse(foreground)
        pixbuf, symbolic = info.load_symbolic(colour, None, None, None)
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    rows = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
    return {"width": width, "height": height, "rgba": rows.hex(), "symbolic": symbolic}


def layout(bus, name, menu_path):
    _, root = call(bus, name, menu_path, MENU, "GetLayout",
                   GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    items = []
    for child in root[2]:
        item_id, props, _ = child
        items.append({
            "id": item_id,
            "type": props.get("type", "standard"),
            "label": shown_label(props.get("label", "")),
            "enabled": props.get("enabled", True),
            "visible": props.get("visible", True),
            "shortcut": props.get("shortcut", []),
        })
    return items


def run(bus, args, tries):
    """What the command in `args` prints, as a value."""
    command, tray_id = args[0], args[1]
    name, path = find_item(bus, tray_id, tries)
    if command == "icon":
        return icon(bus, name, path, int(args[2]), args[3])
    menu_path = prop(bus, name, path, "Menu")
    items = layout(bus, name, menu_path)
    if command == "dump":
        return {
            "icon": prop(bus, name, path, "IconName"),
            "title": prop(bus, name, path, "Title"),
            "description": prop(bus, name, path, "IconAccessibleDesc"),
            "items": items,
        }
    if command == "click":
        label = args[2]
        matching = [item for item in items if item["label"] == label]
        if not matching:
            sys.exit("no menu item labelled " + label)
        call(bus, name, menu_path, MENU, "Event",
             GLib.Variant("(isvu)", (matching[0]["id"], "clicked", GLib.Variant("i", 0), 0)),
             None)
        return {"clicked": matching[0]["id"]}
    sys.exit("unknown command " + command)


def serve(bus):
    for line in sys.stdin:
        try:
            args = json.loads(line)
            if not isinstance(args, list) or len(args) < 2 or args[0] == "serve":
                raise ValueError("not a request: " + line.strip())
            reply = {"out": run(bus, [str(a) for a in args], tries=1)}
        except SystemExit as failed:
            reply = {"error": str(failed.code)}
        except Exception as failed:  # the reader goes on with the next request
            reply = {"error": repr(failed)}
        print(json.dumps(reply), flush=True)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if sys.argv[1] == "serve":
        serve(bus)
        return
    print(json.dumps(run(bus, sys.argv[1:], tries=100)))


if __name__ == "__main__":
    main()
