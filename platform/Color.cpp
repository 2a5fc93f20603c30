#include "platform/Color.h"

#include <utility>

namespace {

// The classic Windows scheme, 0x00BBGGRR by COLOR_* index: used until the window program installs
// its palette resolver, so the core alone (tests, the command line) still draws system colours.
constexpr TColor kDefaultSysColors[] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0,
};

SysColorResolver& Resolver() {
    static SysColorResolver resolver;
    return resolver;
}

TColor DefaultSysColor(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kDefaultSysColors)))
        return clBlack; // GetSysColor's answer for an unknown index
    return kDefaultSysColors[index];
}

} // namespace

SysColorResolver SetSysColorResolver(SysColorResolver resolver) {
    return std::exchange(Resolver(), std::move(resolver));
}

TRgb ColorToRgb(TColor c) {
    if (c < 0) {
        const int index = c & 0xFF;
        c = Resolver() ? Resolver()(index) : DefaultSysColor(index);
    }
    const auto v = static_cast<uint32_t>(c);
    return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>((v >> 8) & 0xFF),
            static_cast<uint8_t>((v >> 16) & 0xFF)};
}
