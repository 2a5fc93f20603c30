#include "widgets/WindowFrame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#if defined(OBRALEC_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace {

#if defined(OBRALEC_HAVE_XCB)
// _NET_FRAME_EXTENTS (left, right, top, bottom) of a client window, when the window manager
// has set it.
std::optional<QMargins> NetFrameExtents(const QWindow& window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    static const xcb_atom_t atom = [connection]() -> xcb_atom_t {
        static constexpr char kName[] = "_NET_FRAME_EXTENTS";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection,
                                  xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr),
            &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }();
    if (atom == static_cast<xcb_atom_t>(XCB_ATOM_NONE))
        return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window.winId());
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, id, atom, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The property counts device pixels; widgets' geometry counts Qt's scaled ones.
    const qreal ratio = window.devicePixelRatio() > 0 ? window.devicePixelRatio() : 1;
    const auto logical = [ratio](uint32_t px) { return qRound(static_cast<qreal>(px) / ratio); };
    return QMargins(logical(v[0]), logical(v[2]), logical(v[1]), logical(v[3]));
}
#endif

} // namespace

QMargins WindowFrameMargins(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    if (!handle)
        return {};
#if defined(OBRALEC_HAVE_XCB)
    // Only a window that exists on the server has the property (asking for winId() of one that
    // does not would create it).
    if (handle->handle() && QGuiApplication::platformName() == QLatin1String("xcb"))
        if (const auto extents = NetFrameExtents(*handle))
            return *extents;
#endif
    return handle->frameMargins();
}

QRect WindowFrameGeometry(const QWidget& window) {
    return window.geometry().marginsAdded(WindowFrameMargins(window));
}

bool WindowsCanBePlaced() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void ActivateWhereAllowed(QWidget& window) {
    if (WindowsCanBePlaced())
        window.activateWindow();
}

void BringBack(QWidget& window) {
    if (!WindowsCanBePlaced()) {
        // The compositor tells a client neither that its window was minimised nor lets it
        // raise one; a window mapped again comes back un-minimised and on top.
        if (window.isVisible())
            window.hide();
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.show();
        return;
    }
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

namespace {

constexpr Qt::WindowStates kGrown = Qt::WindowMaximized | Qt::WindowFullScreen;

class TSizeKeeper : public QObject {
public:
    explicit TSizeKeeper(QWidget& window) : QObject(&window), m_window(window) {
        window.installEventFilter(this);
        m_giveUp.setSingleShot(true);
        m_giveUp.setInterval(1000);
        connect(&m_giveUp, &QTimer::timeout, this, [this] {
            PutBack();
            Refix();
        });
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        QWindow* handle = m_window.windowHandle();
        if (event->type() == QEvent::Show && handle && handle != m_watched) {
            m_watched = handle;
            connect(handle, &QWindow::windowStateChanged, this, &TSizeKeeper::StateChanged);
        } else if (event->type() == QEvent::Resize && m_fixedSize) {
            if (m_window.size() != *m_fixedSize) {
                // The compositor's size has been taken: now the window asks to be put back.
                QMetaObject::invokeMethod(this, &TSizeKeeper::PutBack, Qt::QueuedConnection);
            } else if (!(m_window.windowState() & kGrown)) {
                Refix();
            }
        }
        return false;
    }

private:
    // Runs as the title bar asks, before the compositor has answered: its answer, the grown
    // size, must then be taken, so the maximum is lifted until the window is back.
    void StateChanged(Qt::WindowState state) {
        QWindow* handle = m_window.windowHandle();
        if (!(state & kGrown) || m_fixedSize || !handle)
            return;
        m_fixedSize = m_window.maximumSize();
        m_window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        handle->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        // A window manager that grows nothing is not waited for.
        m_giveUp.start();
    }

    void PutBack() {
        if (m_window.windowState() & kGrown)
            m_window.setWindowState(m_window.windowState() & ~kGrown);
    }

    void Refix() {
        if (!m_fixedSize)
            return;
        m_giveUp.stop();
        m_window.setMaximumSize(*m_fixedSize);
        if (QWindow* handle = m_window.windowHandle())
            handle->setMaximumSize(*m_fixedSize);
        m_fixedSize.reset();
    }

    QWidget& m_window;
    QPointer<QWindow> m_watched;
    std::optional<QSize> m_fixedSize;
    QTimer m_giveUp;
};

} // namespace

void KeepWindowSize(QWidget& window) {
    new TSizeKeeper(window);
}

bool WindowGrown(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    return (window.windowState() & kGrown) || (handle && (handle->windowStates() & kGrown));
}

QRect DockedClientGeometry(const QRect& mainFrame, QMargins ownFrame, int clientWidth,
                           int minClientHeight, int offset, const std::optional<QRect>& available) {
    // A window manager's extents are a few pixels of border and title; negative ones, or ones
    // that would leave less than the designed client area, are not believed.
    ownFrame = QMargins(std::max(0, ownFrame.left()), std::max(0, ownFrame.top()),
                        std::max(0, ownFrame.right()), std::max(0, ownFrame.bottom()));
    const int clientHeight =
        std::max(minClientHeight, mainFrame.height() - ownFrame.top() - ownFrame.bottom());
    const QSize frameSize(clientWidth + ownFrame.left() + ownFrame.right(),
                          clientHeight + ownFrame.top() + ownFrame.bottom());
    QPoint frameTopLeft(mainFrame.left() + offset, mainFrame.top());
    // Where that place would leave the screen (a large scale, the main window at the right
    // edge), the nearest place inside its available area.
    if (available) {
        frameTopLeft.setX(
            std::clamp(frameTopLeft.x(), available->left(),
                       std::max(available->left(), available->right() + 1 - frameSize.width())));
        frameTopLeft.setY(
            std::clamp(frameTopLeft.y(), available->top(),
                       std::max(available->top(), available->bottom() + 1 - frameSize.height())));
    }
    return QRect(frameTopLeft + QPoint(ownFrame.left(), ownFrame.top()),
                 QSize(clientWidth, clientHeight));
}
