#pragma once
// The five settings kept in "obralnik.ini" beside the executable, section "imagesetup".

#include "platform/Color.h"

#include <cstdint>
#include <string>

// The settings' defaults, in this one place: a missing or invalid key reads as its default, the
// window's controls start from them, and so do the conversion and the command line.
inline constexpr int32_t kDefaultSize = 100;
inline constexpr TColor kDefaultBackground = 16777215; // white
inline constexpr int32_t kDefaultQuality = 85;
inline constexpr bool kDefaultSquare = true;
inline constexpr bool kDefaultOpenResult = true;

struct TImageSetup {
    std::string velikost_obrazku = std::to_string(kDefaultSize);
    TColor barvapozadi = kDefaultBackground;
    int32_t jpegkomprese = kDefaultQuality;
    bool nevkladat = kDefaultSquare;
    bool otevritvex = kDefaultOpenResult;
    friend bool operator==(const TImageSetup&, const TImageSetup&) = default;
};

// Never fails: a missing file, section or key, or an invalid value, gives the default. The file is
// read once, so the five settings come from one state of it.
TImageSetup LoadImageSetup(const std::string& path);

// Writes the five keys in order, one profile write each, creating the file's folder first when it
// is missing; EIniFileException "Unable to write to %s" ends the save at the first key that fails.
void SaveImageSetup(const std::string& path, const TImageSetup& setup);

// Where a copy of the program keeps "obralnik.ini": beside its executable (exeFolder, a real
// path), unless it runs from installBinDir, the folder it was installed into, where users cannot
// write: then in $XDG_CONFIG_HOME/obralec/, or $HOME/.config/obralec/ when that is unset or not
// an absolute path. Empty installBinDir: every copy keeps it beside itself.
std::string ImageSetupPathFor(const std::string& exeFolder, const std::string& installBinDir,
                              const char* xdgConfigHome, const char* home);

// The settings file of this program: ImageSetupPathFor the running executable, the binary
// folder of the build's install prefix and this process's environment, taken once.
std::string ImageSetupPath();
