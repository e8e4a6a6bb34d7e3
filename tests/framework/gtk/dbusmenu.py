#!/usr/bin/python3
"""Reads and clicks a tray icon's menu over D-Bus, as a desktop panel does.

    dbusmenu.py dump TRAY_ID          prints {"icon": ..., "items": [...]} as JSON
    dbusmenu.py click TRAY_ID LABEL   sends "clicked" to the item with that label
    dbusmenu.py icon TRAY_ID SIZE FG  prints the icon as a panel whose text colour is FG
                                      ("#rrggbb") draws it at SIZE pixels:
                                      {"width", "height", "rgba": hex, "symbolic"}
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


def find_item(bus, tray_id):
    """The bus name holding the tray's item object, and the item's path."""
    # Object paths allow only letters, digits and "_"; the indicator maps the rest to "_".
    path = "/org/ayatana/NotificationItem/" + "".join(
        c if c.isalnum() or c == "_" else "_" for c in tray_id)
    for _ in range(100):
        names = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus", "ListNames", None, "(as)")[0]
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                     GLib.Variant("(ss)", (ITEM, "Menu")), "(v)")
                return name, path
            except GLib.Error:
                pass
        time.sleep(0.05)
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


def main():
    command, tray_id = sys.argv[1], sys.argv[2]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    name, path = find_item(bus, tray_id)
    if command == "icon":
        print(json.dumps(icon(bus, name, path, int(sys.argv[3]), sys.argv[4])))
        return
    menu_path = prop(bus, name, path, "Menu")
    items = layout(bus, name, menu_path)
    if command == "dump":
        print(json.dumps({
            "icon": prop(bus, name, path, "IconName"),
            "title": prop(bus, name, path, "Title"),
            "description": prop(bus, name, path, "IconAccessibleDesc"),
            "items": items,
        }))
    elif command == "click":
        label = sys.argv[3]
        matching = [item for item in items if item["label"] == label]
        if not matching:
            sys.exit("no menu item labelled " + label)
        call(bus, name, menu_path, MENU, "Event",
             GLib.Variant("(isvu)", (matching[0]["id"], "clicked", GLib.Variant("i", 0), 0)),
             None)
        print(json.dumps({"clicked": matching[0]["id"]}))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
