// The window program: the application, its title and translations, the three windows, one loop.

#include "batch/ProcessFolder.h"
#include "ui/Application.h"
#include "ui/dirformunit.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"

#include <QLibraryInfo>
#include <QTranslator>

int main(int argc, char* argv[]) {
    PreferX11WhereOffered();
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("obralec"));
    // The main window alone decides when the program ends, whatever else is open.
    QApplication::setQuitOnLastWindowClosed(false);

    // Qt's own texts (the colour dialog, standard buttons) in Czech like the rest of the program.
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_cs"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    TForm1 Form1;
    QObject::connect(&Form1, &TForm1::closed, &app, &QCoreApplication::quit);

    Toform oform;
    Tdirform dirform(Form1);
    Form1.SetCompanions(&oform, &dirform, [&dirform] { return dirform.WorkingFolder(); });

    Form1.show();
    return QApplication::exec();
}
