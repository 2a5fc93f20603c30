#pragma once

#include <QMargins>
#include <QRect>

#include <optional>

class QWidget;

// The frame a window manager draws around a top-level window, as margins around its client
// area. Under X11 it is read from the window's _NET_FRAME_EXTENTS each time it is asked for: Qt
// keeps the margins it first saw, and a window manager that adds its frames late (openbox
// under load) leaves them at zero for good. Elsewhere, and before the window manager has
// framed the window, it is Qt's own idea of the frame.
QMargins WindowFrameMargins(const QWidget& window);

// The window's outer rectangle: its client area grown by WindowFrameMargins.
QRect WindowFrameGeometry(const QWidget& window);

// Whether the program may place its own windows and hand the focus from one to another: not
// on a native Wayland session, where the compositor alone decides (and Qt warns of each try).
bool WindowsCanBePlaced();

// Makes the window the active one where the platform lets a program do that; elsewhere nothing.
void ActivateWhereAllowed(QWidget& window);

// Shows the window whatever its state (hidden, minimised, behind others): un-minimised, raised
// and active. Where a program can neither un-minimise nor raise its windows (native Wayland),
// the window is mapped afresh, which brings it back as a new window.
void BringBack(QWidget& window);

// Keeps window at its own size: a maximise (or full screen) that the window's title bar asks for
// is taken back once the compositor's size has come. A title bar that Qt draws itself (native
// Wayland) offers the button whatever the window's hints, and a compositor that holds a client to
// the maximised size (weston) would end the program over a window that cannot grow.
void KeepWindowSize(QWidget& window);

// Whether window is maximised or full screen, as asked or as the compositor has it: a window that
// KeepWindowSize is putting back, whose size nothing else should set meanwhile.
bool WindowGrown(const QWidget& window);

// The client rectangle of a window docked beside another: its frame `offset` pixels right of
// the other's frame and at its top, as tall as that frame, inside `available` where given.
// Frame margins that are missing or odd (negative, or larger than the other window) never
// make its client area shorter than `minClientHeight`, nor push it off the available area.
QRect DockedClientGeometry(const QRect& mainFrame, QMargins ownFrame, int clientWidth,
                           int minClientHeight, int offset, const std::optional<QRect>& available);
