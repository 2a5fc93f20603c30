# "Zmenšit obrázky ve složce" in Nautilus (through python3-nautilus): on a folder's menu and on
# the menu of the folder shown, it opens the folder in obralec. Nautilus 43 and later call the
# menu providers without the window, older ones with it; both are taken.
import gi

try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    gi.require_version("Nautilus", "3.0")
from gi.repository import GLib, GObject, Nautilus  # noqa: E402

LABEL = "Zmenšit obrázky ve složce"
TIP = "Otevře složku v programu obralec"


def local_folder(info):
    """The path of a local folder, or None for anything else (a file, a remote place)."""
    if not info.is_directory() or info.get_uri_scheme() != "file":
        return None
    location = info.get_location()
    return location.get_path() if location is not None else None


def open_in_obralec(_item, folder):
    # GLib reaps the child itself; obralec is started as the desktop entry would start it.
    GLib.spawn_async(["obralec", folder], flags=GLib.SpawnFlags.SEARCH_PATH)


class ObralecMenu(GObject.GObject, Nautilus.MenuProvider):
    def _items(self, name, folder):
        if folder is None:
            return []
        item = Nautilus.MenuItem(name=name, label=LABEL, tip=TIP, icon="cz.obralec.Obralec")
        item.connect("activate", open_in_obralec, folder)
        return [item]

    def get_file_items(self, *args):
        files = args[-1]
        if len(files) != 1:
            return []
        return self._items("ObralecMenu::Folder", local_folder(files[0]))

    def get_background_items(self, *args):
        return self._items("ObralecMenu::Background", local_folder(args[-1]))
