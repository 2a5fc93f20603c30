#include "ui/Application.h"

#include "batch/Jpeg.h"
#include "platform/Errors.h"
#include "widgets/Desktop.h"
#include "widgets/SysColors.h"

#include <QScreen>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        SetScreenDepth(screen->depth());
    InstallPaletteSysColors();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ++m_openErrorBoxes;
        ShowErrorBox(error);
        --m_openErrorBoxes;
    }
    if (m_openErrorBoxes == 0)
        emit errorBoxClosed();
    return false;
}

void ShowErrorBox(const std::exception& error) {
    Desktop().ErrorBox(QString::fromStdString(ErrorBoxText(error.what())));
}
