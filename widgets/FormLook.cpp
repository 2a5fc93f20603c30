/*
 * Gives windows a common font, link style and placement, and tells a window when focus comes to it
 * from another window of the program. TActivationWatch does the last by remembering the latest
 * focus window and comparing each newcomer with it.
 */
#include "widgets/FormLook.h"

#include "widgets/AsEvent.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

QFont FormFont(int pixelSize) {
    // Substitutions are program-wide and inserting appends to them, so the static runs this once,
    // at the first call.
    static const bool substituted = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                                    QStringLiteral("Liberation Sans"),
                                    QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
        return true;
    }();
    (void)substituted;
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(pixelSize);
    return font;
}

void StyleAsLink(QLabel* label) {
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    label->setPalette(palette);
    label->setCursor(Qt::PointingHandCursor);
}

int LinkHeight(const QFont& font) {
    const QFontMetrics metrics(font);
    // The baseline lies ascent below the top and underlinePos counts down from it: ascent 12,
    // position 2 and line width 1 reach 15, so a height of 14 gives 16.
    const int underlineBottom = metrics.ascent() + metrics.underlinePos() + metrics.lineWidth();
    return std::max(metrics.height(), underlineBottom) + 1;
}

void CentreOnScreen(QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

TActivationWatch::TActivationWatch(QWidget* window, std::function<void()> handler)
    : QObject(window), m_window(window), m_handler(std::move(handler)) {
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            &TActivationWatch::FocusWindowChanged);
}

void TActivationWatch::FocusWindowChanged(QWindow* focusWindow) {
    // Null means the program lost the focus; keeping the last window makes a return to it no
    // activation.
    if (!focusWindow)
        return;
    const bool activated =
        focusWindow == m_window->windowHandle() && m_lastFocusWindow != focusWindow;
    // Stored before the handler runs, because a handler that opens a window changes the focus
    // again.
    m_lastFocusWindow = focusWindow;
    if (activated)
        RunAsEvent(m_handler);
}
