#pragma once
// The shell's "open": hands a folder or an address to the desktop's opener (xdg-open), which
// starts the file manager or the browser the user has chosen. A folder never opens in this
// program itself, whatever the desktop says opens folders. The opener is started in a session
// of its own and left: nothing waits for it, and it holds none of our streams or files.

#include "platform/MimeApps.h"

#include <functional>
#include <string>
#include <vector>

// Opens target (a folder by OpenFolderInFileManager, anything else by xdg-open with target as
// its one argument; no shell ever sees it). False when nothing could be started.
bool ShellOpen(const std::string& target);

enum class TFolderOpen {
    Started,
    NoFileManager, // the only application for folders is this program
    NotStarted,    // the opener or the file manager could not be started
};

// Opens folder with the desktop's opener, or, where this program's own entry is tied to
// folders, with the first other application the desktop lists for them.
TFolderOpen OpenFolderInFileManager(const std::string& folder);
TFolderOpen OpenFolderInFileManager(const std::string& folder, const TXdgDesktop& desktop);

// What the user is told for TFolderOpen::NoFileManager.
std::string NoFileManagerText();

// How a folder is opened so that this program is never what opens it.
struct TFolderOpener {
    enum class TKind {
        DesktopOpener, // nothing ties this program to folders: xdg-open decides
        Application,   // start this application's entry ourselves
        None,          // no application but this program opens folders
    };
    TKind kind = TKind::DesktopOpener;
    TDesktopEntry application;
};
TFolderOpener ChooseFolderOpener(const TMimeAssociations& folders,
                                 const std::function<bool(const TDesktopEntry&)>& isOwn);

// Whether an entry starts this program: its own desktop entry, or any whose Exec runs a
// program named obralec (as one made with a file manager's "open with a command" does).
bool IsObralecEntry(const TDesktopEntry& entry);

// Starts argv (its first item looked up in searchPath) in a new session, with its standard
// streams on /dev/null and in workingDir ("/" when empty), without waiting for it. False when
// it could not be started (no such program, or its exec failed).
bool StartDetached(const std::vector<std::string>& argv, const std::string& searchPath,
                   const std::string& workingDir = {});
