"""A screen reader's view of the desktop, read over AT-SPI with pyatspi.

  atspi_tree.py dump          every accessible object, as JSON lines
  atspi_tree.py press NAME    activate the first button called NAME, as a screen reader would

Run with DBUS_SESSION_BUS_ADDRESS naming the session bus whose accessibility bus to read.
Bounded: a tree that is too deep or too large is cut, never followed for ever.
"""

import json
import sys

import pyatspi

MAX_NODES = 5000
MAX_DEPTH = 80
MAX_TEXT = 2000
BUTTON_ROLES = ("push button", "button", "toggle button")


def describe(acc, depth):
    node = {"depth": depth, "role": acc.getRoleName(), "name": acc.name or ""}
    try:
        text = acc.queryText()
        node["text"] = text.getText(0, min(text.characterCount, MAX_TEXT))
    except NotImplementedError:
        pass
    try:
        node["attributes"] = dict(a.split(":", 1) for a in acc.getAttributes() if ":" in a)
    except Exception:  # an object that went away mid-read
        node["attributes"] = {}
    return node


def walk(visit):
    """Depth first over every application on the bus; stops when visit returns True."""
    seen = 0
    stack = [(pyatspi.Registry.getDesktop(0), 0)]
    while stack and seen < MAX_NODES:
        acc, depth = stack.pop()
        if acc is None:
            continue
        seen += 1
        if depth > 0 and visit(acc, depth):
            return True
        if depth >= MAX_DEPTH:
            continue
        try:
            children = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
        except Exception:
            continue
        stack.extend((child, depth + 1) for child in reversed(children))
    return False


def dump():
    def visit(acc, depth):
        try:
            print(json.dumps(describe(acc, depth)))
        except Exception:
            pass
        return False

    walk(visit)


def press(name):
    def visit(acc, depth):
        try:
            if acc.getRoleName() not in BUTTON_ROLES or acc.name != name:
                return False
            action = acc.queryAction()
        except Exception:
            return False
        return any(action.getName(i) in ("press", "click", "activate") and action.doAction(i)
                   for i in range(action.nActions))

    return walk(visit)


if __name__ == "__main__":
    if sys.argv[1:2] == ["dump"]:
        dump()
    elif sys.argv[1:2] == ["press"] and len(sys.argv) == 3:
        sys.exit(0 if press(sys.argv[2]) else 1)
    else:
        sys.exit(__doc__)
