#!/usr/bin/env python3
# Follows a com.canonical.dbusmenu menu as a tray host does, through
# libdbusmenu-glib's own client, and prints what the client sees, one line
# each, flushed at once:
#   layout <json>                   after every layout the client fetched, once
#                                   the client has filled in its entries
#   property <id> <name> <json>     for every property the client changed
#                                   after that
# and on standard input takes "click <id>", which the client sends as a
# "clicked" event, as a host does for a click in the shown menu.
#
# Usage: dbusmenu_watch.py BUS_NAME OBJECT_PATH (on DBUS_SESSION_BUS_ADDRESS)

import json
import os
import sys

import gi

gi.require_version("Dbusmenu", "0.4")
from gi.repository import Dbusmenu, GLib  # noqa: E402

client = Dbusmenu.Client.new(sys.argv[1], sys.argv[2])
watched = []  # the items whose property changes are followed (by identity)
settling = None  # while a new layout fills in: the source of its quiet timer
QUIET_MS = 250


def value_of(variant):
    return None if variant is None else variant.unpack()


def item_json(item):
    props = {key: value_of(item.property_get_variant(key)) for key in sorted(item.properties_list() or [])}
    return {"id": item.get_id(), "props": props, "children": [item_json(c) for c in item.get_children()]}


def settled():
    global settling
    settling = None
    root = client.get_root()
    if root is not None:
        follow(root)
        print("layout " + json.dumps(item_json(root), ensure_ascii=False), flush=True)
    return False


def settle():
    # The client fetches a layout, then the entries' properties: the layout is
    # printed once it has been quiet for a moment.
    global settling
    if settling is not None:
        GLib.source_remove(settling)
    settling = GLib.timeout_add(QUIET_MS, settled)


def on_property(item, name, value):
    if settling is not None:
        settle()
        return
    print(f"property {item.get_id()} {name} {json.dumps(value_of(value), ensure_ascii=False)}", flush=True)


def follow(item):
    if not any(item is seen for seen in watched):
        watched.append(item)
        item.connect("property-changed", on_property)
    for child in item.get_children():
        follow(child)


def find(item, wanted):
    if item.get_id() == wanted:
        return item
    for child in item.get_children():
        found = find(child, wanted)
        if found is not None:
            return found
    return None


def on_layout(_client):
    root = client.get_root()
    if root is not None:
        follow(root)
    settle()


pending = b""


def on_input(_source, _condition):
    global pending
    chunk = os.read(sys.stdin.fileno(), 4096)
    if not chunk:
        loop.quit()
        return False
    pending += chunk
    while b"\n" in pending:
        line, pending = pending.split(b"\n", 1)
        command(line.decode())
    return True


def command(line):
    words = line.split()
    if len(words) == 2 and words[0] == "click":
        root = client.get_root()
        item = find(root, int(words[1])) if root is not None else None
        if item is None:
            print(f"missing {words[1]}", flush=True)
        else:
            item.handle_event("clicked", GLib.Variant("i", 0), 0)
            print(f"clicked {words[1]}", flush=True)


client.connect("layout-updated", on_layout)
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
loop.run()
