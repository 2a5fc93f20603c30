#pragma once
// TColor: 0x00BBGGRR for plain colours (red in the low byte); a negative value names a system
// colour, 0xFF000000 | index (the button face is 0xFF00000F), drawn as that colour's current
// value. The program resolves system colours through a resolver that the window program installs
// from its application palette; the core's own default is the classic Windows scheme.

#include <cstdint>
#include <functional>

using TColor = int32_t;

constexpr TColor clWhite = 0x00FFFFFF;
constexpr TColor clBlack = 0x00000000;
constexpr TColor clRed = 0x000000FF;
constexpr TColor clBlue = 0x00FF0000;
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);

struct TRgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const TRgb&, const TRgb&) = default;
};

// System colour index (COLOR_BTNFACE = 15, ...) to 0x00BBGGRR.
using SysColorResolver = std::function<TColor(int index)>;

// Installs the resolver; an empty function restores the default scheme. Returns the resolver
// installed before.
SysColorResolver SetSysColorResolver(SysColorResolver resolver);

// The plain colour that c stands for at this moment (GetSysColor for a system colour).
TRgb ColorToRgb(TColor c);
