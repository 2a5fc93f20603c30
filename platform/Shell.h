#pragma once
// The shell's "open": hands a folder or an address to the desktop's opener (xdg-open), which
// starts the file manager or the browser the user has chosen.

#include <string>

// Runs xdg-open with target as its one argument (no shell ever sees it) and waits for it to
// hand the target over. False when the opener cannot be started.
bool ShellOpen(const std::string& target);
