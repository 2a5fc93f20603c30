#pragma once
// Which applications the desktop opens a MIME type with, read as the desktops themselves read
// it: the mimeapps.list files (the user's, the system's, the distribution's, each also per
// desktop) and the desktop entries of the installed applications, which are scanned rather than
// taken from mimeinfo.cache (a cache may be stale, and a user's own folder rarely has one).

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where one desktop session keeps its applications and their associations.
struct TXdgDesktop {
    std::vector<std::string> configDirs; // $XDG_CONFIG_HOME, then each of $XDG_CONFIG_DIRS
    std::vector<std::string> dataDirs;   // $XDG_DATA_HOME, then each of $XDG_DATA_DIRS
    std::vector<std::string> desktops;   // the names in $XDG_CURRENT_DESKTOP, in lower case
    std::string searchPath;              // $PATH, where the entries' programs are looked up
};

// The session described by the variables that getenv answers, with the XDG base directories'
// defaults for those unset or empty (a user folder is left out when neither it nor HOME is set).
TXdgDesktop XdgDesktopFrom(const std::function<const char*(const char*)>& getenv);
TXdgDesktop XdgDesktopOfProcess();

// One installed application's desktop entry, as far as starting it goes.
struct TDesktopEntry {
    std::string id;   // the desktop file ID: "org.gnome.Nautilus.desktop", "kde4-dolphin.desktop"
    std::string file; // the path it was read from
    std::string name; // Name, Icon, Exec and Path as string values (escapes undone)
    std::string icon;
    std::string exec;
    std::string path;
    std::vector<std::string> mimeTypes;
    bool terminal = false;
};

// The entry with this desktop file ID that the session sees (the first data folder having the
// ID wins), or nothing when there is none, or it is hidden, no application, without Exec, or
// its program (TryExec, else Exec's) is not to be found.
std::optional<TDesktopEntry> FindDesktopEntry(const TXdgDesktop& desktop, const std::string& id);

struct TMimeAssociations {
    // The installed applications for the type in the desktop's order of preference: the default
    // applications and the added associations of each mimeapps.list in turn, then the entries
    // that list the type themselves; removed associations are left out.
    std::vector<TDesktopEntry> handlers;
    // Every installed entry that anything read ties to the type, whether removed or not: what
    // some opener reading these files might pick.
    std::vector<TDesktopEntry> named;
};
TMimeAssociations MimeAssociations(const TXdgDesktop& desktop, const std::string& mime);

// The command line of an entry's Exec for one local file or folder, by the desktop entry
// rules: quoting undone, %f %F %u %U the path (appended when Exec has none of them), %i the
// icon, %c the name, %k the entry's file, %% a percent sign, the deprecated codes dropped.
// Nothing when Exec is empty or its quoting is broken.
std::optional<std::vector<std::string>> ExecArguments(const TDesktopEntry& entry,
                                                      const std::string& target);

// program's path: as it is when it has a "/", else the first executable file of that name in
// the folders of searchPath; empty when there is none.
std::string FindProgram(const std::string& program, const std::string& searchPath);
