/*
 * Sets up the Qt application and turns exceptions thrown by event handlers into error boxes.
 * PreferX11WhereOffered has to run before a TApplication is constructed, because Qt picks its
 * platform plugin from QT_QPA_PLATFORM at that point. TApplication::notify catches what handlers
 * throw and hands it to ShowErrorBox, which needs the desktop.
 */
#include "ui/Application.h"

#include "platform/Errors.h"
#include "widgets/Desktop.h"
#include "widgets/SysColors.h"

#include <QFile>
#include <QIcon>
#include <QScreen>

bool PreferX11WhereOffered() {
    // An empty DISPLAY counts as no X server, while QT_QPA_PLATFORM is respected even when set to
    // an empty value.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return false;
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

void ForgetX11Preference() {
    // Call this only after PreferX11WhereOffered returned true; otherwise it would erase the
    // user's own setting.
    qunsetenv("QT_QPA_PLATFORM");
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        m_screenDepth = screen->depth();
    InstallPaletteSysColors();
    // The desktop entry's name, so that Wayland shells match the windows with the entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(OBRALEC_APP_ID));
    QGuiApplication::setWindowIcon(ProgramIcon());
}

int TApplication::ScreenDepth() {
    const auto* app = qobject_cast<const TApplication*>(QCoreApplication::instance());
    // The cast gives null when there is no application object or it is not a TApplication; 24
    // stands in then.
    return app ? app->m_screenDepth : 24;
}

QIcon ProgramIcon() {
    QIcon icon;
    // Both %1 take the size, so 16 reads from the 16x16 folder of the resources.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/" OBRALEC_APP_ID ".png").arg(size),
                     QSize(size, size));
    return icon;
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        // Events handled while a box is open can throw and come through here again. The count
        // keeps errorBoxClosed back until the outermost box has closed.
        ++m_openErrorBoxes;
        ShowErrorBox(error);
        --m_openErrorBoxes;
    }
    if (m_openErrorBoxes == 0)
        emit errorBoxClosed();
    return false;
}

void ShowErrorBox(const std::exception& error) {
    QString informative;
    // The path is in the file system's byte encoding, so decodeName converts it, not
    // fromStdString.
    if (const auto* picture = dynamic_cast<const EPictureFailed*>(&error))
        informative = QStringLiteral("Obrázek: ") +
                      QFile::decodeName(QByteArray::fromStdString(picture->PicturePath()));
    Desktop().ErrorBox(QString::fromStdString(ErrorBoxText(error.what())), informative);
}
