// The window program: the application, its title and translations, the three windows, one loop.

#include "batch/ProcessFolder.h"
#include "platform/Memory.h"
#include "ui/Application.h"
#include "ui/dirformunit.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>

namespace {

// obralec [FOLDER]: the folder a file manager hands over becomes the current directory before
// any window exists, so every window starts in it as if it had been chosen there. A folder that
// cannot be entered is said on stderr and the program starts where it would without one.
void EnterStartFolder(const QStringList& arguments) {
    if (arguments.size() < 2)
        return;
    const QString& folder = arguments.at(1);
    if (QFileInfo(folder).isDir() && QDir::setCurrent(folder))
        return;
    std::fprintf(stderr, "obralec: %s: není složka, kterou lze otevřít\n",
                 QFile::encodeName(folder).constData());
}

} // namespace

int main(int argc, char* argv[]) {
    ReturnLargeBlocksWhenFreed();
    const bool preferredX11 = PreferX11WhereOffered();
    TApplication app(argc, argv);
    if (preferredX11)
        ForgetX11Preference();
    QApplication::setApplicationName(QStringLiteral("obralec"));
    // The main window alone decides when the program ends, whatever else is open.
    QApplication::setQuitOnLastWindowClosed(false);

    // Qt's own texts (the colour dialog, standard buttons) in Czech like the rest of the program.
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_cs"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    EnterStartFolder(QCoreApplication::arguments());

    TForm1 Form1;
    QObject::connect(&Form1, &TForm1::closed, &app, &QCoreApplication::quit);

    Toform oform;
    Tdirform dirform(Form1);
    Form1.SetCompanions(&oform, &dirform, [&dirform] { return dirform.WorkingFolder(); });
    Form1.SetFolderChooser([&dirform](const std::string& folder) { dirform.ChooseFolder(folder); });

    Form1.show();
    return QApplication::exec();
}
