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
        ShowErrorBox(error);
    }
    emit handlerFailed();
    return false;
}

void ShowErrorBox(const std::exception& error) {
    Desktop().ErrorBox(QString::fromStdString(ErrorBoxText(error.what())));
}
