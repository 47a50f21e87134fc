#!/usr/bin/python3
# Drives the running program through its accessibility interface (AT-SPI) as a person at the desktop
# would: menus, tabs, buttons and windows are found by role and name, keys go to the window that has
# the focus, and every step waits for what it causes (a window shown or gone, a menu item showing, a
# window active). Each window reached is pictured into the screenshots folder.
#
#   menu-tour.py LANGUAGE SHOTS-PREFIX [--settings-only] [--switch]
#
# LANGUAGE: the program's language now (its texts come from LANGDATA). --settings-only: the main window
# and the settings only. --switch: at the end dark mode on and the language German.
# Environment: DISPLAY and DBUS_SESSION_BUS_ADDRESS of the desktop; CORVANE_LANGDATA, CORVANE_X_HELPER.
# Exit 0 when every step was reached; otherwise it says which step failed.
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import Atspi, GLib

# A bound only a real fault reaches, even on a machine loaded by other work.
WAIT_S = 20
# How long a call into the program may take (the library's own default is for an idle machine).
CALL_MS = 10000
Atspi.set_timeout(CALL_MS, CALL_MS)


class Failed(Exception):
    pass


def texts(language):
    """The program's texts in LANGUAGE: English text -> translation."""
    table, section = {}, None
    with open(os.environ["CORVANE_LANGDATA"], encoding="utf-8-sig") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith("["):
                section = line.strip("[]")
            elif section == language and " = " in line and not line.startswith(";"):
                key, value = line.split(" = ", 1)
                table[key] = value
    return table


# What a wait reads afresh each time (the library keeps what it read before).
FRESH = []
# Objects that reported they show or hide (popup menus outside the menu bar are found only so):
# [object, showing].
SHOWING = []


def on_showing(event):
    SHOWING.append([event.source, event.detail1 == 1])


LISTENER = Atspi.EventListener.new(on_showing)
LISTENER.register("object:state-changed:showing")


def wait(what, check, seconds=WAIT_S):
    """Polls check until it gives something; its result, or Failed naming what did not come."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        for acc in FRESH:
            acc.clearCache()
        try:
            result = check()
        except Exception:  # the object went away while being read: look again
            result = None
        if result:
            return result
        if time.monotonic() > end:
            raise Failed("waited %d s for %s" % (seconds, what))
        time.sleep(0.05)


def state(acc, s):
    return acc.getState().contains(s)


def find(root, role, name, depth=12):
    """The first object under root with this role (a role name such as "menu item") and name."""
    if root is None or depth < 0:
        return None
    try:
        if root.getRoleName() == role and (name is None or root.name == name):
            return root
        children = list(root)
    except Exception:
        return None
    for child in children:
        hit = find(child, role, name, depth - 1)
        if hit is not None:
            return hit
    return None


def act(acc, action, modal=False):
    """Does the object's action. An action that opens a modal window is answered only when the
    window closes: such a call is sent with a short timeout and its answer left."""
    a = acc.queryAction()
    for i in range(a.nActions):
        if a.getName(i) == action:
            if modal:
                Atspi.set_timeout(300, 300)
            try:
                a.doAction(i)
            except Exception:
                if not modal:
                    raise
            finally:
                if modal:
                    Atspi.set_timeout(CALL_MS, CALL_MS)
            return
    raise Failed("%s '%s' has no action %s" % (acc.getRoleName(), acc.name, action))


class Program:
    def __init__(self, language, shots):
        self.t = texts(language)
        self.shots = shots
        self.app = wait("the program on the accessibility bus", self.find_app)
        FRESH.append(self.app)
        self.main = wait("the main window", lambda: self.window("frame", "Corvane"))

    def tr(self, key):
        # The product name goes where the text has %s.
        return self.t.get(key, key).replace("%s", "Corvane")

    @staticmethod
    def find_app():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "Corvane":
                return app
        return None

    def windows(self):
        return [w for w in self.app if w is not None and state(w, pyatspi.STATE_SHOWING)]

    def window(self, role, name):
        """A top-level window with this name, and of this role unless role is None (a plain window
        shows as a "filler")."""
        for w in self.windows():
            if (role is None or w.getRoleName() == role) and w.name == name:
                return w
        return None

    def box(self, text):
        """A message box that says text."""
        for w in self.windows():
            if w.getRoleName() in ("alert", "dialog") and find(w, "label", text):
                return w
        return None

    def shown(self, what, check):
        """Waits for a window to show and to have the keyboard (given it by the window manager)."""
        w = wait(what + " shown", check)
        wait(what + " active", lambda: state(w, pyatspi.STATE_ACTIVE))
        return w

    def gone(self, what, check):
        wait(what + " gone", lambda: check() is None)
        wait("the main window active again", lambda: state(self.main, pyatspi.STATE_ACTIVE))

    def keys(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True, timeout=WAIT_S)

    def shot(self, name):
        """A picture of the program's windows, once painted."""
        helper = os.environ["CORVANE_X_HELPER"]
        lines = subprocess.run([helper, "windows", "Corvane"], check=True, capture_output=True, text=True,
                               timeout=WAIT_S).stdout.split("\n")
        boxes = [[int(v) for v in line.split()[1:]] for line in lines if len(line.split()) == 5]
        if not boxes:
            raise Failed("no window of the program to picture for " + name)
        # With a margin for the window manager's frames.
        left = max(0, min(b[0] for b in boxes) - 40)
        top = max(0, min(b[1] for b in boxes) - 40)
        right = max(b[0] + b[2] for b in boxes) + 40
        bottom = max(b[1] + b[3] for b in boxes) + 40
        path = "%s-%s.png" % (self.shots, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        region = [str(v) for v in (left, top, right - left, bottom - top)]
        earlier = set()

        def settled():
            # Painted once a picture comes again (a blinking caret has two).
            subprocess.run([helper, "grab", path, *region], check=True, timeout=WAIT_S,
                           stderr=subprocess.DEVNULL)
            with open(path, "rb") as f:
                picture = f.read()
            again = picture in earlier
            earlier.add(picture)
            return again

        wait("a settled picture for " + name, settled)

    def menu(self, path, modal=False):
        """Opens the menus of path from the menu bar, each once its item shows, and presses the last."""
        def showing(parent, name):
            item = find(parent, "menu item", name, 3)
            return item if item is not None and state(item, pyatspi.STATE_SHOWING) else None

        item, top = find(self.main, "menu bar", None), None
        for key in path:
            if top is not None:
                act(item, "ShowMenu")
            parent, name = item, self.tr(key)
            item = wait("menu item '%s' showing" % name, lambda: showing(parent, name))
            top = top or item
        act(item, "Press", modal)
        # Menus left open by the press close, as after a click on their item.
        popup = find(top, "popup menu", None, 1)
        if popup is not None and state(popup, pyatspi.STATE_SHOWING):
            act(top, "ShowMenu")
            wait("the menu closed", lambda: not state(popup, pyatspi.STATE_SHOWING))

    def settings(self):
        title = self.tr("Settings")
        self.menu(["File", "Settings"], modal=True)
        dialog = self.shown("the settings", lambda: self.window("dialog", title))
        self.shot("settings")
        for key, name in (("Advanced", "settings-advanced"), ("Whitelisting", "settings-whitelisting"),
                          ("E-mail", "settings-email")):
            tab = wait("tab " + key, lambda: find(dialog, "page tab", self.tr(key)))
            act(tab, "Press")
            # The tab list carries the name of the chosen tab.
            wait("tab %s chosen" % key, lambda: find(dialog, "page tab list", self.tr(key)))
            self.shot(name)
        self.keys("Escape")
        self.gone("the settings", lambda: self.window("dialog", title))

    def modal_window(self, menu_path, shortcut, title, shot):
        if menu_path:
            self.menu(menu_path, modal=True)
        else:
            self.keys(shortcut)
        self.shown(title, lambda: self.window(None, title))
        self.shot(shot)

    def select_first_row(self):
        tree = find(self.main, "tree", None)
        if tree is None:
            raise Failed("no device list")
        tree.queryComponent().grabFocus()
        wait("the device list focused", lambda: state(tree, pyatspi.STATE_FOCUSED))
        tree.queryTable().addRowSelection(0)
        properties = find(find(self.main, "tool bar", None), "push button", self.tr("Properties"))
        wait("a row selected (Properties enabled)", lambda: state(properties, pyatspi.STATE_ENABLED))

    def row_menu(self):
        name = self.tr("Properties")

        def popup(showing):
            for source, shows in reversed(SHOWING):
                if source.getRoleName() == "popup menu" and find(source, "menu item", name, 1) is not None:
                    return source if shows == showing else None
            return None

        SHOWING.clear()
        # The keyboard's menu key, on the list that has the focus.
        self.keys("Menu")
        wait("the row's menu", lambda: popup(True))
        self.shot("row-menu")
        self.keys("Escape")
        wait("the row's menu gone", lambda: popup(False))

    def tour(self, settings_only, switch):
        wait("the main window active", lambda: state(self.main, pyatspi.STATE_ACTIVE))
        self.shot("main")
        self.settings()
        if settings_only:
            return
        title = self.tr("All devices ever seen on the network")
        self.modal_window(["File", "All Devices"], None, title, "devices")
        self.keys("Escape")
        self.gone("the device manager", lambda: self.window(None, title))

        title = self.tr("About")
        self.modal_window(["Help", "About %s"], None, title, "about")
        self.keys("Escape")
        self.gone("About", lambda: self.window(None, title))

        self.select_first_row()
        self.row_menu()
        title = self.tr("Properties")
        self.modal_window(None, "ctrl+p", title, "properties")
        self.keys("Escape")
        self.gone("the properties", lambda: self.window(None, title))
        title = self.tr("Activity")
        self.modal_window(None, "ctrl+a", title, "activity")
        # Closed by the window manager, as by its close button.
        self.keys("alt+F4")
        self.gone("the activity", lambda: self.window(None, title))

        if switch:
            text = self.tr("Please restart the app for changes to take effect")
            self.menu(["View", "Dark Mode"], modal=True)
            box = self.shown("the dark mode box", lambda: self.box(text))
            self.shot("dark-mode-box")
            act(find(box, "push button", self.tr("OK")), "Press")
            self.gone("the dark mode box", lambda: self.box(text))
            self.menu(["Help", "Language", "German"])
            self.t = texts("German")
            wait("the menus in German", lambda: find(find(self.main, "menu bar", None), "menu item", self.tr("File"), 1))
            self.shot("main-german")


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__ or "usage: menu-tour.py LANGUAGE SHOTS-PREFIX [--settings-only] [--switch]")
        return 2
    program = None
    try:
        program = Program(args[0], args[1])
        program.tour("--settings-only" in args, "--switch" in args)
    except Failed as e:
        print("menu-tour: " + str(e), file=sys.stderr)
        if program is not None:
            print("menu-tour: the program's windows: " + ", ".join(
                "%s '%s'" % (w.getRoleName(), w.name) for w in program.windows()), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
