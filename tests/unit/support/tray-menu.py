#!/usr/bin/python3
# Presses an item of the program's tray menu through its accessibility interface (AT-SPI), found by
# its role and name, as a person would pick it once the menu shows.
#
#   tray-menu.py ITEM [SHOT.png]
#
# Prints "listening" once it follows the program's menus; the test then opens the tray menu. Waits
# for a popup menu with ITEM in it to show, pictures the screen into SHOT (through CORVANE_X_HELPER)
# and presses ITEM. Environment: DISPLAY and DBUS_SESSION_BUS_ADDRESS of the desktop.
# Exit 0 when the item was pressed; otherwise it says what did not come.
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import Atspi, GLib

# A bound only a real fault reaches, even on a loaded machine.
WAIT_S = 30
CALL_MS = 10000
Atspi.set_timeout(CALL_MS, CALL_MS)

# Popup menus are no children of the application: they are known only from their showing events.
SHOWING = []


def on_showing(event):
    SHOWING.append([event.source, event.detail1 == 1])


class Failed(Exception):
    pass


def wait(what, check):
    end = time.monotonic() + WAIT_S
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        try:
            result = check()
        except Exception:  # the object went away while being read: look again
            result = None
        if result:
            return result
        if time.monotonic() > end:
            raise Failed("waited %d s for %s" % (WAIT_S, what))
        time.sleep(0.05)


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Corvane":
            return app
    return None


def item_in(menu, name):
    for child in menu:
        if child is not None and child.getRoleName() == "menu item" and child.name == name:
            return child
    return None


def shown_item(name):
    """ITEM of the last popup menu that showed, while it still shows."""
    for source, shows in reversed(SHOWING):
        if source.getRoleName() == "popup menu":
            item = item_in(source, name)
            if item is not None:
                return item if shows and source.getState().contains(pyatspi.STATE_SHOWING) else None
    return None


def settled_picture(path):
    helper = os.environ["CORVANE_X_HELPER"]
    earlier = set()

    def again():
        subprocess.run([helper, "grab", path], check=True, timeout=WAIT_S, stderr=subprocess.DEVNULL)
        with open(path, "rb") as f:
            picture = f.read()
        seen = picture in earlier
        earlier.add(picture)
        return seen

    wait("a settled picture of the menu", again)


def main():
    if len(sys.argv) not in (2, 3):
        print("usage: tray-menu.py ITEM [SHOT.png]", file=sys.stderr)
        return 2
    name = sys.argv[1]
    try:
        app = wait("the program on the accessibility bus", find_app)
        listener = Atspi.EventListener.new(on_showing)
        listener.register("object:state-changed:showing")
        # The program learns of a new listener from the registry before this call to it is answered:
        # after it, the program sends the menu's events.
        app.clearCache()
        Atspi.Accessible.get_attributes(app)
        print("listening", flush=True)
        item = wait("a tray menu with '%s' showing" % name, lambda: shown_item(name))
        if len(sys.argv) == 3:
            settled_picture(sys.argv[2])
        action = item.queryAction()
        for i in range(action.nActions):
            if action.getName(i) == "Press":
                # The program may end before it answers (Quit): the answer is not needed.
                Atspi.set_timeout(1000, 1000)
                try:
                    action.doAction(i)
                except Exception:
                    pass
                return 0
        raise Failed("menu item '%s' has no action Press" % name)
    except Failed as e:
        print("tray-menu: " + str(e), file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
