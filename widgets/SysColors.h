#pragma once
// System colours (the Windows colour indexes that a negative TColor names) taken from the
// application palette, so that the button face and its kin look like the rest of the desktop.

#include "platform/Color.h"

#include <QPalette>

#include <optional>

struct TSysColorRole {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// The palette entry that stands for a Windows colour index; nothing for an unknown index.
std::optional<TSysColorRole> SysColorRole(int index);

// 0x00BBGGRR of the index in the current application palette; black for an unknown index, as
// GetSysColor gives.
TColor PaletteSysColor(int index);

// Makes the core resolve system colours through PaletteSysColor.
void InstallPaletteSysColors();
