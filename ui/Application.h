#pragma once
// The window program's application object. Start-up sets the process-wide state here, once: the
// screen depth that decoding follows, the palette's system colours, the program's icon and its
// desktop file name.
//
// It is also the windows' one exception boundary. Every event of the program, and so every
// handler of its windows (button clicks, keys, closes, signals emitted from events, queued
// calls), is dispatched through notify(); an exception that leaves a handler ends that handler
// where it was raised, is shown in the error box, and the program runs on. Handlers called by Qt
// widgets' signals are connected through AsEvent (widgets/AsEvent.h), so that their exceptions
// reach notify() without unwinding through Qt's own widget code.

#include <QApplication>
#include <QIcon>

#include <exception>
#include <stdexcept>
#include <string>

// Chooses Qt's platform before the application is made: where the session offers X11 (DISPLAY
// set, as XWayland does under a Wayland desktop) and the user has not chosen one
// (QT_QPA_PLATFORM unset), xcb, on which the program places its windows itself. Natively on
// Wayland a client cannot place its windows, and the working-directory window could not dock.
// True when it chose; the choice is the program's own and is taken back once the application
// is made (ForgetX11Preference), so that a file manager or browser it starts runs natively.
bool PreferX11WhereOffered();
void ForgetX11Preference();

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Bits per pixel of the primary screen as the program started, which decoding follows; 24
    // where no TApplication runs (the window tests) or no screen was found.
    static int ScreenDepth();

signals:
    // An event handler failed, and its error box, the last one open, has been closed.
    void errorBoxClosed();

private:
    // Error boxes open now: a handler may fail while another one's box waits for its OK.
    int m_openErrorBoxes = 0;
    int m_screenDepth = 24;
};

// The program's own icon, from the resources built into it.
QIcon ProgramIcon();

// An error of a run that one picture caused: the picture's own error message, and the picture's
// path, which the error box names below the message.
class EPictureFailed : public std::runtime_error {
public:
    EPictureFailed(const std::string& message, std::string picturePath)
        : std::runtime_error(message), m_picturePath(std::move(picturePath)) {}
    const std::string& PicturePath() const { return m_picturePath; }

private:
    std::string m_picturePath;
};

// The error box for an exception: its message through ErrorBoxText, shown through the desktop;
// for EPictureFailed, with the picture named below the message.
void ShowErrorBox(const std::exception& error);
