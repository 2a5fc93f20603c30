"""The Nautilus extension as Nautilus loads it (python3-nautilus, the real Nautilus API): its
entry is offered on one local folder and on the folder shown, never on a file, a remote place or
several items, and choosing it starts obralec (the first on PATH) with the folder.

    python3 scripts/nautilus_menu_check.py EXTENSION.py RECORD

The obralec on PATH is expected to write its arguments into RECORD."""
import importlib.machinery
import os
import sys
import time
import types

from gi.repository import GLib


class Location:
    def __init__(self, path):
        self.path = path

    def get_path(self):
        return self.path


class FileInfo:
    """What the extension asks of Nautilus's file information."""

    def __init__(self, path, folder=True, scheme="file"):
        self.path, self.folder, self.scheme = path, folder, scheme

    def is_directory(self):
        return self.folder

    def get_uri_scheme(self):
        return self.scheme

    def get_location(self):
        return Location(self.path)


def main():
    extension, record = sys.argv[1], sys.argv[2]
    # The extension is loaded from its file as Nautilus's Python loader does.
    loader = importlib.machinery.SourceFileLoader("obralec_extension", extension)
    module = types.ModuleType(loader.name)
    module.__file__ = extension
    loader.exec_module(module)
    menu = module.ObralecMenu()
    folder = "/tmp/dvě slova/fotky"
    failures = []
    for what, items in [
        ("a file", menu.get_file_items([FileInfo("/tmp/a.jpg", folder=False)])),
        ("two folders", menu.get_file_items([FileInfo("/a"), FileInfo("/b")])),
        ("a remote folder", menu.get_file_items([FileInfo("/x", scheme="sftp")])),
    ]:
        if items:
            failures.append(f"offered on {what}")
    # Nautilus 43 passes the files alone, older ones the window first.
    for items in (menu.get_file_items([FileInfo(folder)]),
                  menu.get_file_items(None, [FileInfo(folder)]),
                  menu.get_background_items(FileInfo(folder))):
        if len(items) != 1 or items[0].props.label != "Zmenšit obrázky ve složce":
            failures.append(f"not offered on a folder: {items}")
    if os.path.exists(record):
        os.remove(record)
    menu.get_background_items(FileInfo(folder))[0].activate()
    context = GLib.MainContext.default()
    for _ in range(250):
        if os.path.exists(record):
            break
        context.iteration(False)
        time.sleep(0.02)
    started = open(record, encoding="utf-8").read() if os.path.exists(record) else ""
    if started != folder + "|\n":
        failures.append(f"obralec started with {started!r}")
    for failure in failures:
        print(f"nautilus extension: {failure}")
    if failures:
        sys.exit(1)
    print("nautilus extension: offered on one local folder and the folder shown, starts obralec with it")


main()
