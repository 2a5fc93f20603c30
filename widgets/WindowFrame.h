#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

// The frame a window manager draws around a top-level window, as margins around its client
// area. Under X11 it is read from the window's _NET_FRAME_EXTENTS each time it is asked for: Qt
// keeps the margins it first saw, and a window manager that adds its frames late (openbox
// under load) leaves them at zero for good. Elsewhere, and before the window manager has
// framed the window, it is Qt's own idea of the frame.
QMargins WindowFrameMargins(const QWidget& window);

// The window's outer rectangle: its client area grown by WindowFrameMargins.
QRect WindowFrameGeometry(const QWidget& window);
