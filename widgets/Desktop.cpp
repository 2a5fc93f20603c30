/*
 * Carries out the program's requests to the user and the desktop with Qt dialogs and services.
 * Callers go through Desktop(), which returns the installed replacement if there is one and
 * otherwise a single Qt-backed object. Error and information boxes share one message box class
 * that centres itself when shown, and colours are converted on the way into and out of the colour
 * dialog.
 */
#include "widgets/Desktop.h"

#include "widgets/FormLook.h"

#include "platform/Shell.h"

#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <utility>

namespace {

// A message box that opens in the middle of the screen, whichever window is active.
class TCentredMessageBox : public QMessageBox {
public:
    TCentredMessageBox(QMessageBox::Icon icon, const QString& text) {
        setIcon(icon);
        setWindowTitle(QCoreApplication::applicationName());
        setText(text);
        // Left to guess the format, Qt could render text that contains tags as rich text instead
        // of showing it literally.
        setTextFormat(Qt::PlainText);
        QPushButton* ok = addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        setDefaultButton(ok);
        setEscapeButton(ok);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        CentreOnScreen(this);
    }
};

QColor ToQColor(TColor color) {
    const TRgb rgb = ColorToRgb(color);
    return {rgb.r, rgb.g, rgb.b};
}

TColor FromQColor(const QColor& color) {
    // Red fills the lowest byte, then green, then blue: red 255, green 128, blue 0 gives 255 + 128
    // * 256 = 33023.
    return static_cast<TColor>(color.red() | (color.green() << 8) | (color.blue() << 16));
}

class TQtDesktop : public TDesktop {
public:
    void ErrorBox(const QString& text, const QString& informative) override {
        TCentredMessageBox box(QMessageBox::Critical, text);
        if (!informative.isEmpty())
            box.setInformativeText(informative);
        box.exec();
    }

    void InfoMessage(const QString& text) override {
        TCentredMessageBox box(QMessageBox::NoIcon, text);
        box.exec();
    }

    std::optional<TColor> PickColor(TColor initial) override {
        const QColor chosen =
            QColorDialog::getColor(ToQColor(initial), QApplication::activeWindow());
        // An invalid colour is how the Qt dialog reports that it was cancelled.
        if (!chosen.isValid())
            return std::nullopt;
        return FromQColor(chosen);
    }

    void Beep() override { QApplication::beep(); }

    // The result folder opens in the file manager, never in another window of this program;
    // only a desktop where nothing else opens folders is told about.
    void OpenFolder(const QString& path) override {
        if (OpenFolderInFileManager(QFile::encodeName(path).toStdString()) ==
            TFolderOpen::NoFileManager)
            InfoMessage(QString::fromStdString(NoFileManagerText()) + u'\n' + path);
    }

    void OpenUrl(const QString& url) override { QDesktopServices::openUrl(QUrl(url)); }
};

TDesktop* g_desktop = nullptr;

} // namespace

TDesktop& Desktop() {
    static TQtDesktop real;
    return g_desktop ? *g_desktop : real;
}

TDesktop* SetDesktop(TDesktop* desktop) {
    // The result is null when the real desktop was in use, so passing it back later restores
    // either case.
    return std::exchange(g_desktop, desktop);
}
