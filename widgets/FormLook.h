#pragma once
// What the program's windows share: the designed font, the blue underlined link label, centring
// on the screen, and the activation event (a window of the program taking the focus over from
// another one of its windows, or getting it for the first time).

#include <QObject>
#include <QPointer>

#include <functional>

class QFont;
class QLabel;
class QWidget;
class QWindow;

// "MS Sans Serif" at pixelSize, or the nearest sans serif of similar width the system has.
QFont FormFont(int pixelSize);

// Blue, underlined, with the hand cursor.
void StyleAsLink(QLabel* label);

// The height a one-line label in font needs, text at the top, for its descenders and for its
// underline, whichever reaches lower.
int LinkHeight(const QFont& font);

// Moves window's frame to the middle of the available area of its screen.
void CentreOnScreen(QWidget* window);

// Runs handler (through RunAsEvent) each time window becomes the program's focus window after
// another window of the program had the focus (or first of all); the program merely regaining
// the focus from another program does not count. Lives as a child of window.
class TActivationWatch : public QObject {
    Q_OBJECT
public:
    TActivationWatch(QWidget* window, std::function<void()> handler);

private:
    void FocusWindowChanged(QWindow* focusWindow);

    QWidget* m_window;
    std::function<void()> m_handler;
    QPointer<QWindow> m_lastFocusWindow;
};
