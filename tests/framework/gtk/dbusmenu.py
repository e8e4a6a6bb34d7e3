#!/usr/bin/python3
"""Reads and clicks a tray icon's menu over D-Bus, as a desktop panel does.

    dbusmenu.py dump TRAY_ID          prints {"icon": ..., "items": [...]} as JSON
    dbusmenu.py click TRAY_ID LABEL   sends "clicked" to the item with that label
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


def layout(bus, name, menu_path):
    _, root = call(bus, name, menu_path, MENU, "GetLayout",
                   GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    items = []
    for child in root[2]:
        item_id, props, _ = child
        items.append({
            "id": item_id,
            "type": props.get("type", "standard"),
            "label": props.get("label", ""),
            "enabled": props.get("enabled", True),
            "visible": props.get("visible", True),
            "shortcut": props.get("shortcut", []),
        })
    return items


def main():
    command, tray_id = sys.argv[1], sys.argv[2]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    name, path = find_item(bus, tray_id)
    menu_path = prop(bus, name, path, "Menu")
    items = layout(bus, name, menu_path)
    if command == "dump":
        print(json.dumps({
            "icon": prop(bus, name, path, "IconName"),
            "title": prop(bus, name, path, "Title"),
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
