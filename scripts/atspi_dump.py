"""Lists what a screen reader finds of obralec's windows over AT-SPI, and checks it.

Run by scripts/atspi-test.sh inside a D-Bus session with the accessibility bus and the program
started. Opens the working-directory and About windows through the press actions of the status
bar and of the "O programu" link (as a screen reader would), prints every accessible with its
role, name, description and actions, then checks the table EXPECTED: each row must be found,
showing. Exit 0 when all are, 1 otherwise.
"""
import sys
import time

import pyatspi

# (role, name) of what each window must offer; a name of None matches any name.
EXPECTED = [
    ("frame", "program pro hromadnou úpravu obrázků"),
    ("push button", "start"),
    ("push button", "zrušit"),
    ("check box", "čtverec s pozadím"),
    ("check box", "Otevřít výsledek v exploreru"),
    ("link", "O programu"),
    ("text", "Velikost obrázku (max x,y):"),
    ("push button", "Barva pozadí plátna"),
    ("spin button", "Jpeg komprese"),
    ("text", "Jpeg komprese"),
    ("push button", "Jpeg komprese: zvýšit"),
    ("push button", "Jpeg komprese: snížit"),
    ("status bar", "Vybrat umístění obrázků"),
    ("progress bar", "Průběh"),
    ("frame", "pracovní adresář"),
    ("list", "Složky"),
    ("combo box", None),
    ("dialog", "Domovská stránka"),
    ("link", None),
]


def find_application(name, seconds=15):
    end = time.time() + seconds
    while time.time() < end:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    return None


def nodes(node):
    yield node
    for child in node:
        if child is not None:
            yield from nodes(child)


def actions_of(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def press(app, role, name):
    for node in nodes(app):
        if node.getRoleName() == role and node.name == name:
            action = node.queryAction()
            for i in range(action.nActions):
                if action.getName(i) == "Press":
                    action.doAction(i)
                    return True
    return False


def main():
    app = find_application("obralec")
    if app is None:
        print("obralec is not on the accessibility bus")
        return 1
    ok = press(app, "status bar", "Vybrat umístění obrázků") and press(app, "link", "O programu")
    if not ok:
        print("the status bar or the link has no press action")
        return 1
    time.sleep(1.5)
    found = []
    for node in nodes(app):
        depth = 0
        parent = node.parent
        while parent is not None and parent != app.parent:
            depth += 1
            parent = parent.parent
        showing = node.getState().contains(pyatspi.STATE_SHOWING)
        role = node.getRoleName()
        print("%s%s | %s | %s | %s%s" % ("  " * (depth - 1), role, node.name, node.description,
                                          ",".join(actions_of(node)),
                                          "" if showing else " | hidden"))
        if showing:
            found.append((role, node.name))
    missing = [(role, name) for role, name in EXPECTED
               if not any(r == role and (name is None or n == name) for r, n in found)]
    for role, name in missing:
        print("MISSING: %s %s" % (role, name if name is not None else "(any name)"))
    unnamed = [role for role, name in found
               if not name and role not in ("separator", "filler", "label", "application")]
    for role in unnamed:
        print("UNNAMED: %s" % role)
    return 1 if missing or unnamed else 0


if __name__ == "__main__":
    sys.exit(main())
