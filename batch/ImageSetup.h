#pragma once
// The five settings kept in "obralnik.ini" beside the executable, section "imagesetup".

#include "platform/Color.h"

#include <cstdint>
#include <string>

// The settings' defaults, in this one place: a missing or invalid key reads as its default, and
// the command line starts from them too.
struct TImageSetup {
    std::string velikost_obrazku = "100";
    TColor barvapozadi = 16777215;
    int32_t jpegkomprese = 85;
    bool nevkladat = true;
    bool otevritvex = true;
    friend bool operator==(const TImageSetup&, const TImageSetup&) = default;
};

// Never fails: a missing file, section or key, or an invalid value, gives the default.
TImageSetup LoadImageSetup(const std::string& path);

// Writes the five keys in order, one profile write each; EIniFileException "Unable to write to
// %s" ends the save at the first key that fails.
void SaveImageSetup(const std::string& path, const TImageSetup& setup);

// The settings file of this program: the folder of the running executable (its real path) and
// "obralnik.ini".
std::string ImageSetupPath();
