// The real desktop's modal windows: the error box, the informational message and the colour
// dialog, each answered by the test as soon as it is up.

#include "support/GuiSupport.h"

#include "platform/Shell.h"
#include "support/TestSupport.h"
#include "widgets/Desktop.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Runs answer on the modal window of type T once it is up; closes it anyway if answer leaves
// it open, so a failing check never leaves the test waiting.
template <typename T> void WhenModalUp(std::function<void(T&)> answer) {
    // The zero timer fires once events are processed, which for a blocking modal call is inside
    // the window's own event loop. This must therefore be called before the call that opens the
    // window. The answer is copied into the timer, but whatever it captured by reference has to
    // live until the timer fires.
    QTimer::singleShot(0, [answer] {
        QWidget* modal = QApplication::activeModalWidget();
        // A modal window of another type is not handed to the answer, but the step below still
        // closes it, so the test goes on and fails in its checks.
        if (auto* window = qobject_cast<T*>(modal))
            answer(*window);
        // Asked afresh, because the answer may have closed the window and the earlier pointer then
        // no longer tells what is open.
        if (QWidget* still = QApplication::activeModalWidget())
            still->close();
    });
}

// Holds copies of what a box showed, since the box is gone by the time the test compares. The
// default icon, Warning, is one that no test here expects, so a box that did not appear cannot
// pass the icon check.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::Warning;
    QStringList buttons;
    bool centred = false;
    bool answered = false;
};

SeenBox Inspect(QMessageBox& box) {
    SeenBox seen;
    seen.title = box.windowTitle();
    seen.text = box.text();
    seen.icon = box.icon();
    // Kept in a const list so that the loop does not detach it.
    const auto buttons = box.buttons();
    for (const QAbstractButton* button : buttons)
        seen.buttons << button->text();
    const QPoint middle = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The Manhattan length adds the horizontal and vertical distances, and 2 leaves room for
    // rounding when sizes are halved: an offset of (1, 1) passes, (2, 1) does not.
    seen.centred = (box.frameGeometry().center() - middle).manhattanLength() <= 2;
    return seen;
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    // The box test expects this name as the window title, so it has to be set before any box
    // opens.
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("obralec")); }
    // The informational dialog answers Enter and Escape; the error box has its icon.
    void boxes_data();
    void boxes();
    void colorDialog();
    // The result folder goes to the file manager, never to obralec: where obralec's own entry is
    // the session's default for folders, the next one starts, and with none a message says so.
    void folderOpensInTheNextFileManager();
};

// The error row has no Escape partner. Icons and keys travel as int because the columns are
// declared so, and boxes casts the key back.
void DesktopTest::boxes_data() {
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("icon");
    QTest::newRow("information, Enter") << false << int(Qt::Key_Return) << int(QMessageBox::NoIcon);
    QTest::newRow("information, Escape")
        << false << int(Qt::Key_Escape) << int(QMessageBox::NoIcon);
    QTest::newRow("error, Enter") << true << int(Qt::Key_Return) << int(QMessageBox::Critical);
}

void DesktopTest::boxes() {
    QFETCH(bool, error);
    QFETCH(int, key);
    QFETCH(int, icon);
    const QString text = error ? QStringLiteral("File not found.")
                               : QStringLiteral("Ve vybraném umístění nejsou žádné obrázky.");
    SeenBox seen;
    // Capturing locals by reference works because the box call below blocks until the box is
    // closed, and by then the answer has run.
    WhenModalUp<QMessageBox>([&](QMessageBox& box) {
        seen = Inspect(box);
        QTest::keyClick(&box, Qt::Key(key));
        // Read right after the key press, before WhenModalUp closes a box left open; true
        // therefore means that the key itself closed it.
        seen.answered = !box.isVisible();
    });
    if (error)
        Desktop().ErrorBox(text);
    else
        Desktop().InfoMessage(text);
    QCOMPARE(seen.title, QStringLiteral("obralec"));
    QCOMPARE(seen.text, text);
    QCOMPARE(int(seen.icon), icon);
    QCOMPARE(seen.buttons, QStringList{QStringLiteral("OK")});
    QVERIFY(seen.centred);
    QVERIFY(seen.answered);
}

void DesktopTest::colorDialog() {
    QColor opened;
    WhenModalUp<QColorDialog>([&](QColorDialog& dialog) {
        opened = dialog.currentColor();
        dialog.setCurrentColor(QColor(0x11, 0x22, 0x33));
        dialog.accept();
    });
    // TColor keeps red in the lowest byte and blue in the third, so red 0x11, green 0x22 and blue
    // 0x33 become 0x00332211. The call returns after the dialog has been accepted, so opened is
    // already filled for the next check.
    QCOMPARE(Desktop().PickColor(clRed), std::optional<TColor>(0x00332211));
    QCOMPARE(opened, QColor(Qt::red));

    WhenModalUp<QColorDialog>([](QColorDialog& dialog) { dialog.reject(); });
    // Cancelling gives an empty optional and not the initial colour, so a caller can tell it from
    // picking white again.
    QCOMPARE(Desktop().PickColor(clWhite), std::optional<TColor>());
}

void DesktopTest::folderOpensInTheNextFileManager() {
    namespace fs = std::filesystem;
    // Declared before the guard below, so the variables are put back while this object still
    // exists.
    const testing_support::TempDir session;
    const QByteArray home = QFile::encodeName(QString::fromStdString(session.Path()));
    // The session's variables, put back as they were at the end.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved;
    // An unset variable is saved as nullopt, apart from one set to an empty value, so that the
    // restore can unset it again.
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
        saved.emplace_back(name, qEnvironmentVariableIsSet(name)
                                     ? std::optional<QByteArray>(qgetenv(name))
                                     : std::nullopt);
    // A guard is needed because a failed QCOMPARE returns from the function at once; without it
    // the changed variables would leak into whatever runs next in this process.
    const auto restore = qScopeGuard([&] {
        for (const auto& [name, value] : saved) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    });
    qputenv("HOME", home);
    // Both search paths point into the temporary folder, which keeps file managers installed on
    // the machine out of the lookup. With the two XDG home variables unset, their defaults fall
    // below HOME, so .config is read from there as well.
    qputenv("XDG_DATA_DIRS", home + "/share");
    qputenv("XDG_CONFIG_DIRS", home + "/etc");
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    fs::create_directories(session.Path() + "/.config");
    fs::create_directories(session.Path() + "/share/applications");
    // Makes obralec's own entry the default for folders. In this first half it is also the one
    // entry there is, so nothing is left to start and the message must appear.
    testing_support::WriteFile(
        session / ".config/mimeapps.list",
        "[Default Applications]\ninode/directory=cz.obralec.Obralec.desktop\n");
    testing_support::WriteFile(session / "share/applications/cz.obralec.Obralec.desktop",
                               "[Desktop Entry]\nType=Application\nName=obralec\nExec=sh %f\n");
    // The space and the accented letter have to reach the manager intact, neither split into two
    // arguments nor left percent-encoded.
    const QString folder = QStringLiteral("/tmp/dvě slova/vysledek_obralec");

    SeenBox seen;
    WhenModalUp<QMessageBox>([&](QMessageBox& box) { seen = Inspect(box); });
    Desktop().OpenFolder(folder);
    QCOMPARE(seen.text, QString::fromStdString(NoFileManagerText()) + u'\n' + folder);
    QCOMPARE(int(seen.icon), int(QMessageBox::NoIcon));

    const std::string record = session / "record";
    // The script writes to a .part file and then renames it, so the record appears with its full
    // content and the wait below cannot read half a path. printf adds no newline, which lets the
    // text equal the folder exactly.
    testing_support::WriteFile(session / "manager", "#!/bin/sh\nprintf '%s' \"$1\" > " + record +
                                                        ".part && mv " + record + ".part " +
                                                        record + "\n");
    // The script has to be executable for the entry's Exec line to start it.
    fs::permissions(session / "manager", fs::perms::owner_all);
    // obralec remains the default; this entry merely declares the folder type. %U permits an
    // address, yet the comparison below expects the plain path.
    testing_support::WriteFile(session / "share/applications/manager.desktop",
                               "[Desktop Entry]\nType=Application\nName=Soubory\nExec=" +
                                   session / "manager" + " %U\nMimeType=inode/directory;\n");
    // Clears what the first box left, so that a title found at the end can come from a new box
    // alone.
    seen = SeenBox();
    WhenModalUp<QMessageBox>([&](QMessageBox& box) { seen = Inspect(box); });
    Desktop().OpenFolder(folder);
    // The manager runs as a process of its own and may finish after OpenFolder returns, hence the
    // polling.
    QTRY_VERIFY(testing_support::FileExists(record));
    QCOMPARE(QString::fromStdString(testing_support::ReadText(record)), folder);
    // Inspect would have copied a title, so an empty one shows that no message box was caught this
    // time.
    QVERIFY(seen.title.isEmpty());
}

OBRALEC_GUI_TEST_MAIN(DesktopTest)
#include "test_desktop.moc"
