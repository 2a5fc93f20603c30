#pragma once
// The seam to everything outside the windows that answers the user: message boxes, the colour
// dialog, the system beep, and the desktop's file manager and browser. The program installs the
// real desktop; tests install one that records requests and answers at once, so that no test
// waits on a modal window.

#include "platform/Color.h"

#include <QString>

#include <optional>

class TDesktop {
public:
    virtual ~TDesktop() = default;

    // Modal box: caption "obralec", error icon, one OK button; text already through ErrorBoxText.
    // A non-empty informative text is shown below it (the picture the error is about).
    virtual void ErrorBox(const QString& text, const QString& informative) = 0;
    void ErrorBox(const QString& text) { ErrorBox(text, QString()); }
    // Modal dialog without icon: caption "obralec", one "OK" answering Enter and Escape.
    virtual void InfoMessage(const QString& text) = 0;
    // Modal colour dialog opened on `initial`; the chosen colour, or nothing when cancelled.
    virtual std::optional<TColor> PickColor(TColor initial) = 0;
    virtual void Beep() = 0;
    // Asks the desktop (never a shell command line) to open a folder in the file manager (never
    // in this program) or a web address, and does not wait for it.
    virtual void OpenFolder(const QString& path) = 0;
    virtual void OpenUrl(const QString& url) = 0;
};

// The desktop in use; the real one unless a test installed another.
TDesktop& Desktop();
// Installs a desktop (not owned); nullptr restores the real one. Returns the one installed before.
TDesktop* SetDesktop(TDesktop* desktop);
