/*
 * Translates Windows colour indexes into colours of the application's palette. A fixed table pairs
 * each index with a palette group and role; SysColorRole searches it, and PaletteSysColor reads
 * that entry's colour and packs it as a TColor. InstallPaletteSysColors hands PaletteSysColor over
 * as the resolver.
 */
#include "widgets/SysColors.h"

#include <QApplication>

#include <array>

namespace {

constexpr auto A = QPalette::Active;
constexpr auto I = QPalette::Inactive;
constexpr auto D = QPalette::Disabled;

// One row of the table. The index is stored rather than taken from the position because the
// numbering has a gap: 25 is absent, so index 26 sits at position 25.
struct TSysColorEntry {
    int index;
    const char* windowsName;
    TSysColorRole palette;
};

// Windows draws dialogs in the button face, Qt in Window; edit and list backgrounds are
// Windows' COLOR_WINDOW and Qt's Base. Captions and their gradients have no palette role of
// their own and take the selection colours, the active or the inactive group as they belong.
constexpr std::array<TSysColorEntry, 30> kSysColors{{
    {0, "COLOR_SCROLLBAR", {A, QPalette::Mid}},
    {1, "COLOR_BACKGROUND", {A, QPalette::Dark}},
    {2, "COLOR_ACTIVECAPTION", {A, QPalette::Highlight}},
    {3, "COLOR_INACTIVECAPTION", {I, QPalette::Highlight}},
    {4, "COLOR_MENU", {A, QPalette::Window}},
    {5, "COLOR_WINDOW", {A, QPalette::Base}},
    {6, "COLOR_WINDOWFRAME", {A, QPalette::Shadow}},
    {7, "COLOR_MENUTEXT", {A, QPalette::WindowText}},
    {8, "COLOR_WINDOWTEXT", {A, QPalette::Text}},
    {9, "COLOR_CAPTIONTEXT", {A, QPalette::HighlightedText}},
    {10, "COLOR_ACTIVEBORDER", {A, QPalette::Window}},
    {11, "COLOR_INACTIVEBORDER", {I, QPalette::Window}},
    {12, "COLOR_APPWORKSPACE", {A, QPalette::Dark}},
    {13, "COLOR_HIGHLIGHT", {A, QPalette::Highlight}},
    {14, "COLOR_HIGHLIGHTTEXT", {A, QPalette::HighlightedText}},
    {15, "COLOR_BTNFACE", {A, QPalette::Window}},
    {16, "COLOR_BTNSHADOW", {A, QPalette::Dark}},
    {17, "COLOR_GRAYTEXT", {D, QPalette::Text}},
    {18, "COLOR_BTNTEXT", {A, QPalette::ButtonText}},
    {19, "COLOR_INACTIVECAPTIONTEXT", {I, QPalette::HighlightedText}},
    {20, "COLOR_BTNHIGHLIGHT", {A, QPalette::Light}},
    {21, "COLOR_3DDKSHADOW", {A, QPalette::Shadow}},
    {22, "COLOR_3DLIGHT", {A, QPalette::Midlight}},
    {23, "COLOR_INFOTEXT", {A, QPalette::ToolTipText}},
    {24, "COLOR_INFOBK", {A, QPalette::ToolTipBase}},
    {26, "COLOR_HOTLIGHT", {A, QPalette::Link}},
    {27, "COLOR_GRADIENTACTIVECAPTION", {A, QPalette::Highlight}},
    {28, "COLOR_GRADIENTINACTIVECAPTION", {I, QPalette::Highlight}},
    {29, "COLOR_MENUHILIGHT", {A, QPalette::Highlight}},
    {30, "COLOR_MENUBAR", {A, QPalette::Window}},
}};

} // namespace

std::optional<TSysColorRole> SysColorRole(int index) {
    // Compares the stored index, so negative numbers, 25 and anything above 30 fall through to
    // nullopt instead of reading outside the array.
    for (const auto& entry : kSysColors) {
        if (entry.index == index)
            return entry.palette;
    }
    return std::nullopt;
}

TColor PaletteSysColor(int index) {
    const auto role = SysColorRole(index);
    if (!role)
        return clBlack;
    // The palette is read at each call and nothing is cached, so a changed application palette
    // shows in the next colour asked for.
    const QColor c = QApplication::palette().color(role->group, role->role);
    // Red goes into the lowest byte, the reverse of Qt's own QRgb order, and alpha is dropped: red
    // 0x12, green 0x34 and blue 0x56 give 0x00563412.
    return static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

void InstallPaletteSysColors() {
    SetSysColorResolver(PaletteSysColor);
}
