#!/usr/bin/python3
"""Reads a program's windows from the accessibility tree (AT-SPI), for the
GUI tests.

Usage: accessible_controls.py PID

Prints one JSON object: for every window of the process and every control
in it that carries its control's name (the accessible description the
program gives each), that name mapped to
  {"window": the window's name, "role": the AT-SPI role,
   "text": the text it shows, "states": [AT-SPI states that tell]}.
The text is the control's own text where it has one (text boxes, the
monitor pane), else its accessible name: a label's or a button's caption.
Menu items appear as "menu:" and their caption.
Ends with 1 and nothing on stdout when the process has no window there (yet).
"""

import json
import sys

import pyatspi

# What the tests look at: ticked or not, usable or not, shown or not.
STATES = {
    pyatspi.STATE_CHECKED: "checked",
    pyatspi.STATE_ENABLED: "enabled",
    pyatspi.STATE_SHOWING: "showing",
    pyatspi.STATE_FOCUSED: "focused",
}


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return node.name
    return text.getText(0, -1)


def controls(node, window, found):
    name = node.description
    # A menu item is no widget and has no description: its caption names it.
    if not name and node.getRole() == pyatspi.ROLE_MENU_ITEM and node.name:
        name = "menu:" + node.name
    if name:
        states = node.getState()
        found[name] = {
            "window": window,
            "role": node.getRoleName(),
            "text": text_of(node),
            "states": [word for state, word in STATES.items() if states.contains(state)],
        }
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            controls(child, window, found)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    found = {}
    for app in desktop:
        if app is None or app.get_process_id() != pid:
            continue
        for window in app:
            if window is not None:
                controls(window, window.description or window.name, found)
    if not found:
        return 1
    json.dump(found, sys.stdout, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
