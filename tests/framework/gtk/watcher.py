#!/usr/bin/python3
"""A status notifier watcher whose host comes and goes, for the tray's desktop tests. It owns
org.kde.StatusNotifierWatcher, says a host is registered, and writes one line "get" to LOG for each
question it is asked. SIGUSR1: the host unregisters (the watcher stays); SIGUSR2: it registers
again; each change is announced with the watcher's signal, as panels do.

    watcher.py READY_FILE LOG    runs until SIGTERM; creates READY_FILE once it is on the bus
"""
import signal
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


def main():
    ready_file, log_file = sys.argv[1], sys.argv[2]
    log = open(log_file, "a", buffering=1)
    state = {"host": True, "bus": None}
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(XML)

    def on_call(bus, sender, path, interface, method, args, invocation):
        invocation.return_value(None)

    def on_get(bus, sender, path, interface, name):
        if name == "IsStatusNotifierHostRegistered":
            log.write("get\n")
            return GLib.Variant("b", state["host"])
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [])
        return GLib.Variant("i", 0)

    def on_bus(bus, name):
        state["bus"] = bus
        bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)

    def on_name(bus, name):
        with open(ready_file, "w"):
            pass

    def host_is(registered):
        state["host"] = registered
        member = "StatusNotifierHostRegistered" if registered else "StatusNotifierHostUnregistered"
        state["bus"].emit_signal(None, "/StatusNotifierWatcher", WATCHER, member, None)
        return GLib.SOURCE_CONTINUE

    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                     lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lambda: host_is(False))
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, lambda: host_is(True))
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
