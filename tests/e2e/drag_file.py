# Drags one file onto the screen point X, Y as a file manager would (XDND, text/uri-list),
# for the window smoke test. Needs Debian's python3-gi (PyGObject with GTK 3).
#   /usr/bin/python3 drag_file.py FILE X Y     exits 0 once the drop has been delivered
# The pointer is moved with warps (no input extension under Xvfb); the drop is sent once
# the target has accepted the drag.
import sys
import urllib.parse

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
uri = "file://" + urllib.parse.quote(path)
screen = Gdk.Screen.get_default()
width, height = screen.get_width(), screen.get_height()
home = (width - 30, height - 30)

win = Gtk.Window()
win.set_default_size(40, 40)
win.move(home[0] - 10, home[1] - 10)
box = Gtk.EventBox()
win.add(box)
entry = Gtk.TargetEntry.new("text/uri-list", 0, 0)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [entry], Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda w, ctx, data, info, t: data.set_uris([uri]))
result = {"done": False}


def ended(*_):
    result["done"] = True
    GLib.timeout_add(300, Gtk.main_quit)


box.connect("drag-end", ended)
pointer = Gdk.Display.get_default().get_default_seat().get_pointer()


def start():
    pointer.warp(screen, *home)
    ctx = box.drag_begin_with_coordinates(Gtk.TargetList.new([entry]), Gdk.DragAction.COPY, 1, None, 10, 10)
    steps = [(home[0] + (x - home[0]) * i // 10, home[1] + (y - home[1]) * i // 10) for i in range(1, 11)]
    steps += [(x, y)] * 3

    def step():
        if steps:
            pointer.warp(screen, *steps.pop(0))
            return True
        if not ctx.get_selected_action():
            print("the target did not accept the drag")
            Gtk.main_quit()
            return False
        Gdk.drag_drop(ctx, Gdk.CURRENT_TIME)
        return False

    GLib.timeout_add(100, step)
    return False


win.show_all()
GLib.timeout_add(500, start)
GLib.timeout_add(10000, Gtk.main_quit)
Gtk.main()
sys.exit(0 if result["done"] else 1)
