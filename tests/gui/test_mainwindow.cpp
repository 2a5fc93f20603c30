// The main window driven through its real controls: start, cancel and the button states around a
// run, the error box and the empty-folder message, the colour dialog, the settings at creation and
// at close.

#include "support/GuiSupport.h"
#include "support/Pictures.h"
#include "support/RecordingDesktop.h"
#include "support/TestSupport.h"

#include "batch/ImageSetup.h"
#include "platform/FileSystem.h"
#include "ui/FileListBox.h"
#include "ui/Unit1.h"
#include "widgets/ColorShape.h"
#include "widgets/SpinEdit.h"
#include "widgets/StatusBar.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>

using testing_support::FileExists;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Compared whole with the message the window shows, so a change of wording there has to be made
// here too. The space that ends the first literal keeps "pruh" and "s cestou" apart once the two
// are joined.
const QString kNoPictures = QStringLiteral(
    "Ve vybraném umístění nejsou žádné obrázky. Vyberte prosím jiné kliknutím na spodní pruh "
    "s cestou.");

// A working folder with `pictures` small JPEGs, the settings file beside them, and the main
// window started in that folder and shown.
struct MainWindow {
    // The form comes last because it reads the settings file while it is created:
    // settingsLoadedAtCreation finds the values in the controls without showing the window. The
    // pictures, the file and the working folder must therefore be in place first. The window stays
    // hidden until Show() is called.
    explicit MainWindow(int pictures, const std::string& settings = {}) {
        // Three pictures become p0.jpg, p1.jpg and p2.jpg, sized 40, 41 and 42 by 30. Tests spoil
        // the middle one to see what happens both before and after a failure.
        for (int i = 0; i < pictures; ++i)
            testing_support::WriteJpeg(dir / ("p" + std::to_string(i) + ".jpg"), 40 + i, 30);
        // Without settings text no file is written at all, so the form starts on its defaults and
        // a test can tell whether a later step created the file.
        if (!settings.empty())
            WriteFile(SetupPath(), settings);
        SetCurrentDir(dir.Path());
        form = std::make_unique<TForm1>(SetupPath());
    }

    // Focus and key checks need the window to be active, not just visible. The wait gives up with
    // false after Qt's timeout, so callers wrap the call in QVERIFY.
    bool Show() {
        form->show();
        return QTest::qWaitForWindowActive(form.get());
    }

    std::string SetupPath() const { return dir / "obralnik.ini"; }
    // A converted picture keeps its file name and goes into a subfolder of the working folder, so
    // p0.jpg is looked for at vysledek_obralec/p0.jpg.
    std::string Result(const std::string& name) const {
        return dir / (std::string("vysledek_obralec/") + name);
    }

    // Looks a widget up by its object name and type; the result is null when no child matches
    // both.
    template <typename T> T* Control(const char* name) const {
        return form->findChild<T*>(QLatin1String(name));
    }

    // Members are destroyed in reverse order, so the form goes first, while the desktop that
    // records its messages and the folder that holds its files still exist. Keep the form declared
    // last.
    TempDir dir;
    RecordingDesktop desktop;
    std::unique_ptr<TForm1> form;
};

// The three ways a run can end, used as the data column of buttonStatesAroundRun.
enum class RunEnd { Normal, Cancelled, Failed };

// The widgets that Tab visits after start, in their order.
QList<QWidget*> FocusChain(QWidget* start) {
    // The chain is a ring, so the walk ends when it is back at start, which is itself left out of
    // the list. Hidden and disabled widgets are in the ring too, so comparing two lists also
    // reveals an inserted widget that Tab would skip.
    QList<QWidget*> order;
    for (QWidget* at = start->nextInFocusChain(); at != start; at = at->nextInFocusChain())
        order << at;
    return order;
}

// Calls seen() whenever watched gets an event of the type, before the watched object does.
class EventWatch : public QObject {
public:
    // The watched object is not owned. Whatever the callback refers to must live as long as this
    // watch, since it may be called for any matching event until then.
    EventWatch(QObject* watched, QEvent::Type type, std::function<void()> seen)
        : m_type(type), m_seen(std::move(seen)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Returning false lets the event travel on to the watched object. With true a watched
        // close event would be swallowed and the window would not get to handle it.
        if (event->type() == m_type)
            m_seen();
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_seen;
};

} // namespace

// Lets RunEnd be stored in a QVariant, which addColumn and QFETCH need. The macro has to stand at
// global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(RunEnd)

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test of its own, so a new test has to be declared here
    // to be run. Each test builds its own MainWindow and shares no state with the others through
    // this class.
    void controlsAsDesigned();
    void startOnEmptyFolderShowsMessage();
    void enterInSizeEditMovesFocusToStart();
    void cancelTwiceBeforeNextPictureGoesOn();
    // A slot ending in _data is not a test: Qt Test calls it first to fill the table, then runs
    // the slot of the same name once per row.
    void buttonStatesAroundRun_data();
    void buttonStatesAroundRun();
    void sizeNotANumberInErrorBox();
    void ctrlBOpensTheColourDialog();
    void escapeDuringRunCancels();
    void controlsHaveAccessibleNamesAndRoles();
    void failedPictureIsNamedBelowItsMessage_data();
    void failedPictureIsNamedBelowItsMessage();
    void startClampsTypedQuality();
    void colourDialogKeepsItsOwnColour();
    void activationShowsWorkingFolder();
    void labelAndStatusBarShowCompanions();
    void settingsLoadedAtCreation();
    void settingsSavedAtClose();
    void failedSaveKeepsWindowOpen_data();
    void failedSaveKeepsWindowOpen();
    void closeDuringRunEndsAfterRun();
    void closeWhileAPictureConvertsIsTakenBeforeTheNextPicture_data();
    void closeWhileAPictureConvertsIsTakenBeforeTheNextPicture();
    void closeDuringFailingRunEndsAfterErrorBox();
    void failedSaveDuringRunKeepsProgram();
    void keysDuringRunChangeNoControl();
    void shortcutsOpenTheCompanions();
    void minimisedDirectoryWindowComesBack();
};

// Looks the controls up by object name, so those names are fixed by this test along with places,
// captions and states. The folder is empty and no run has taken place, so the states are those of
// a fresh window.
void MainWindowTest::controlsAsDesigned() {
    MainWindow w(0);
    QVERIFY(w.Show());
    TForm1& f = *w.form;
    QCOMPARE(f.windowTitle(), QStringLiteral("program pro hromadnou úpravu obrázků"));
    QCOMPARE(f.size(), QSize(352, 253));
    // Equal minimum and maximum sizes mean that the window cannot be resized.
    QCOMPARE(f.minimumSize(), f.maximumSize());
    QVERIFY(!(f.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(f.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(f.font().pixelSize(), 11);

    // The place is relative to the parent widget. The caption is compared for buttons and labels
    // and left empty for the other rows. Visibility is that of a shown window, which is why Show()
    // comes first.
    struct Expected {
        const char* name;
        QRect place;
        QString caption;
        bool visible;
        bool enabled;
        bool hand;
    };
    // The bottom rows add up to the window height of 253: the progress bar ends at 218 + 16 = 234,
    // where the status bar starts, and that one ends at 234 + 19 = 253.
    const Expected table[] = {
        {"startb", {5, 5, 75, 25}, QStringLiteral("start"), true, true, true},
        {"zrusitb", {5, 40, 75, 25}, QStringLiteral("zrušit"), true, false, true},
        {"zrusitchb", {5, 95, 97, 17}, QStringLiteral("zrusitchb"), false, true, false},
        {"nevkladatchb", {5, 135, 129, 17}, QStringLiteral("čtverec s pozadím"), true, true, false},
        {"otevritvexchb",
         {5, 155, 161, 17},
         QStringLiteral("Otevřít výsledek v exploreru"),
         true,
         true,
         false},
        {"closeb", {5, 185, 75, 25}, QStringLiteral("zavřít"), false, true, true},
        {"olabel", {190, 5, 55, 13}, QStringLiteral("O programu"), true, true, true},
        {"Label1", {190, 84, 98, 13}, QStringLiteral("Barva pozadí plátna:"), true, true, false},
        {"Label2", {190, 134, 75, 13}, QStringLiteral("Jpeg komprese:"), true, true, false},
        {"Bevel1", {190, 25, 100, 2}, {}, true, true, false},
        {"velikostedit", {190, 55, 81, 21}, {}, true, true, false},
        {"Shape1", {190, 104, 41, 25}, {}, true, true, true},
        {"flb1", {295, 105, 57, 41}, {}, false, true, false},
        {"kompresespinedit", {190, 154, 73, 22}, {}, true, true, false},
        {"pb1", {0, 218, 352, 16}, {}, true, true, false},
        {"StatusBar1", {0, 234, 352, 19}, {}, true, true, true},
    };
    for (const Expected& e : table) {
        auto* widget = w.Control<QWidget>(e.name);
        // A failed check leaves the test function at once, so the lines below do not run with a
        // null widget.
        QVERIFY2(widget, e.name);
        QCOMPARE(widget->pos(), e.place.topLeft());
        // Labels grow to their caption when the font is larger than the designed one.
        QVERIFY2(widget->width() >= e.place.width(), e.name);
        QVERIFY2(widget->height() >= e.place.height(), e.name);
        // The other widgets have to match the designed size exactly; for labels the two minimum
        // checks above are enough.
        if (!qobject_cast<QLabel*>(widget))
            QCOMPARE(widget->size(), e.place.size());
        QCOMPARE(widget->isVisible(), e.visible);
        QCOMPARE(widget->isEnabled(), e.enabled);
        // The two sides are compared as booleans, so a row with false accepts any cursor except
        // the pointing hand.
        QCOMPARE(widget->cursor().shape() == Qt::PointingHandCursor, e.hand);
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            QCOMPARE(button->text(), e.caption);
        if (auto* label = qobject_cast<QLabel*>(widget))
            QCOMPARE(label->text(), e.caption);
    }
    QCOMPARE(w.Control<QLabel>("velikosteditLabel")->text(),
             QStringLiteral("Velikost obrázku (max x,y):"));
    QCOMPARE(w.Control<QLabel>("velikosteditLabel")->pos(), QPoint(190, 39));
    QCOMPARE(f.StatusBar1->toolTip(), QStringLiteral("Vybrat umístění obrázků"));
    QVERIFY(f.olabel->font().underline());
    QCOMPARE(f.olabel->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(f.kompresespinedit->MinValue(), 1);
    QCOMPARE(f.kompresespinedit->MaxValue(), 100);

    // Tab order among the controls that take the focus now (closeb hidden, zrusitb disabled).
    QTRY_VERIFY(f.startb->hasFocus());
    // The walk starts on startb and ends there again, which shows that the order closes into a
    // circle and that no further control takes the focus in between.
    const QWidget* expectedOrder[] = {f.velikostedit, f.kompresespinedit, f.nevkladatchb,
                                      f.otevritvexchb, f.startb};
    for (const QWidget* next : expectedOrder) {
        // The key goes to whichever widget has the focus at that moment, so each step builds on
        // the previous one having arrived. The retrying check below gives the focus time to move.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_VERIFY2(next->hasFocus(), next->objectName().toUtf8());
    }
}

void MainWindowTest::startOnEmptyFolderShowsMessage() {
    MainWindow w(0);
    // The folder does hold a file, but not a .jpg, so "empty" here means without matching
    // pictures.
    WriteFile(w.dir / "notes.png", std::string("x"));
    QVERIFY(w.Show());
    QTest::mouseClick(w.form->startb, Qt::LeftButton);
    QCOMPARE(w.desktop.infoMessages, QStringList{kNoPictures});
    QVERIFY(w.desktop.errorBoxes.isEmpty());
    QVERIFY(w.form->startb->isEnabled());
    QVERIFY(!w.form->zrusitb->isEnabled());
    QVERIFY(!w.form->closeb->isVisible());
    // The result folder must not exist after a start that found nothing. A start that does find
    // pictures creates it even when the run then fails, as sizeNotANumberInErrorBox shows.
    QVERIFY(!FileExists(w.dir / "vysledek_obralec"));
}

void MainWindowTest::enterInSizeEditMovesFocusToStart() {
    MainWindow w(1);
    QVERIFY(w.Show());
    w.form->velikostedit->setFocus();
    QTRY_VERIFY(w.form->velikostedit->hasFocus());
    QTest::keyClicks(w.form->velikostedit, QStringLiteral("5"));
    QTest::keyClick(w.form->velikostedit, Qt::Key_Return);
    QTRY_VERIFY(w.form->startb->hasFocus());
    // The default size is 100 and the cursor stood at its end, so typing 5 gives 1005. Had taking
    // the focus selected the text, only the 5 would remain.
    QCOMPARE(w.form->velikostedit->text(), QStringLiteral("1005"));
    // There is one picture in the folder, so a run would have left the result folder and a visible
    // closeb. Their absence shows that Enter moved the focus without pressing start.
    QVERIFY(!FileExists(w.dir / "vysledek_obralec"));
    QVERIFY(!w.form->closeb->isVisible());
    QVERIFY(w.desktop.infoMessages.isEmpty());
}

// The second click on zrusitb takes back the first, as long as both come before the run reaches
// its next picture. All three pictures are then converted as if nothing had been clicked.
void MainWindowTest::cancelTwiceBeforeNextPictureGoesOn() {
    MainWindow w(3);
    QVERIFY(w.Show());
    // The value -1 means that the timer's function did not run. The later comparison with 0 then
    // fails, so the test cannot pass without the clicks.
    int finishedAtClicks = -1;
    // The click on startb below returns when the run is over, so whatever should happen during the
    // run has to be queued beforehand. The zero timer fires when the run first processes events,
    // which is before the first picture. Other tests here use the same pattern.
    QTimer::singleShot(0, w.form.get(), [&] {
        finishedAtClicks = w.form->pb1->value();
        QTest::mouseClick(w.form->zrusitb, Qt::LeftButton);
        QTest::mouseClick(w.form->zrusitb, Qt::LeftButton);
    });
    QTest::mouseClick(w.form->startb, Qt::LeftButton);
    QCOMPARE(finishedAtClicks, 0);
    QVERIFY(w.desktop.errorBoxes.isEmpty());
    for (const char* name : {"p0.jpg", "p1.jpg", "p2.jpg"})
        QVERIFY2(FileExists(w.Result(name)), name);
    QVERIFY(!w.form->zrusitchb->isChecked());
    // After a run that reached its end the bar is back at 0 rather than left full.
    QCOMPARE(w.form->pb1->value(), 0);
    // The result folder is opened once at the end because otevritvexchb is ticked by default.
    QCOMPARE(w.desktop.openedFolders,
             QStringList{QString::fromStdString(w.dir / "vysledek_obralec")});
}

void MainWindowTest::buttonStatesAroundRun_data() {
    QTest::addColumn<RunEnd>("end");
    QTest::newRow("normal") << RunEnd::Normal;
    QTest::newRow("cancelled") << RunEnd::Cancelled;
    QTest::newRow("failed") << RunEnd::Failed;
}

void MainWindowTest::buttonStatesAroundRun() {
    QFETCH(RunEnd, end);
    MainWindow w(3);
    QVERIFY(w.Show());
    // Spoiling the middle picture of three lets the run finish p0.jpg, fail on p1.jpg and leave
    // p2.jpg untouched.
    if (end == RunEnd::Failed)
        WriteFile(w.dir / "p1.jpg", std::string("not a picture"));
    bool runningState = false;
    int progressMax = -1;
    // The states are stored in variables and checked after the run, since a failed QVERIFY in here
    // would return from this lambda and not from the test.
    QTimer::singleShot(0, w.form.get(), [&] {
        runningState = !w.form->startb->isEnabled() && w.form->zrusitb->isEnabled() &&
                       !w.form->closeb->isVisible();
        progressMax = w.form->pb1->maximum();
        // The cancel comes before the first picture, so a cancelled run has no results at all.
        if (end == RunEnd::Cancelled)
            QTest::mouseClick(w.form->zrusitb, Qt::LeftButton);
    });
    QTest::mouseClick(w.form->startb, Qt::LeftButton);

    QVERIFY(runningState);
    QCOMPARE(progressMax, 3);
    QVERIFY(w.form->startb->isEnabled());
    QVERIFY(!w.form->zrusitb->isEnabled());
    QVERIFY(w.form->closeb->isVisible());
    QTRY_VERIFY(w.form->closeb->hasFocus());
    // A failed run leaves the bar at the pictures finished before the failure.
    QCOMPARE(w.form->pb1->value(), end == RunEnd::Failed ? 1 : 0);
    // By way of ending, a normal run leaves p0.jpg and p2.jpg, a failed one p0.jpg but not p2.jpg,
    // a cancelled one neither. The folder is opened after a normal end, and an error box appears
    // after a failure.
    QCOMPARE(FileExists(w.Result("p0.jpg")), end != RunEnd::Cancelled);
    QCOMPARE(FileExists(w.Result("p2.jpg")), end == RunEnd::Normal);
    QCOMPARE(w.desktop.openedFolders.size(), end == RunEnd::Normal ? 1 : 0);
    QCOMPARE(w.desktop.errorBoxes.size(), end == RunEnd::Failed ? 1 : 0);

    // The close button stays, and the next run starts with the cancel request cleared.
    testing_support::WriteJpeg(w.dir / "p1.jpg", 20, 20);
    // Forgets what the first run recorded, so that the empty error list below speaks for the
    // second run alone. The rewritten p1.jpg lets that run finish in the failed row as well.
    w.desktop.Clear();
    QTest::mouseClick(w.form->startb, Qt::LeftButton);
    QVERIFY(w.desktop.errorBoxes.isEmpty());
    // The last picture being there shows, in the cancelled row, that the earlier request no longer
    // holds the new run back.
    QVERIFY(FileExists(w.Result("p2.jpg")));
    QVERIFY(w.form->closeb->isVisible());
}

void MainWindowTest::sizeNotANumberInErrorBox() {
    MainWindow w(2);
    QVERIFY(w.Show());
    w.form->velikostedit->setText(QStringLiteral("abc"));
    QTest::mouseClick(w.form->startb, Qt::LeftButton);
    QCOMPARE(w.desktop.errorBoxes,
             QStringList{QStringLiteral("'abc' is not a valid integer value.")});
    // The result folder is there although no picture was converted: it is created before the typed
    // size is turned into a number. The failure still ends the run with the usual button states.
    QVERIFY(std::filesystem::is_directory(w.dir / "vysledek_obralec"));
    QVERIFY(!FileExists(w.Result("p0.jpg")));
    QVERIFY(w.form->startb->isEnabled());
    QVERIFY(w.form->closeb->isVisible());
}

void MainWindowTest::failedPictureIsNamedBelowItsMessage_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("not a picture") << QStringLiteral("picture");
    QTest::newRow("result cannot be written") << QStringLiteral("result");
    QTest::newRow("size, no picture's fault") << QStringLiteral("size");
}

// The box's text stays the error's own message; the picture that caused it is named below, and
// an error that no picture caused names none.
void MainWindowTest::failedPictureIsNamedBelowItsMessage() {
    // The row carries just a word, and the test arranges the matching fault: a spoiled source
    // file, a blocked result path or a size that is no number.
    QFETCH(QString, fault);
    MainWindow w(3);
    QVERIFY(w.Show());
    const std::string picture = w.dir / "p1.jpg";
    if (fault == u"picture")
        WriteFile(picture, std::string("not a picture"));
    // A folder now stands where the result file should go. The folder inside it keeps it from
    // being empty, so it cannot simply be removed or replaced as an empty one could.
    if (fault == u"result")
        std::filesystem::create_directories(w.Result("p1.jpg") + "/occupied");
    if (fault == u"size")
        w.form->velikostedit->setText(QStringLiteral("abc"));
    QTest::mouseClick(w.form->startb, Qt::LeftButton);

    QCOMPARE(w.desktop.errorBoxes.size(), 1);
    QCOMPARE(w.desktop.errorBoxInformatives.size(), 1);
    const QString text = w.desktop.errorBoxes.front();
    // The message itself must not name the picture. The blocked result is exempt, as the message
    // about it may contain the path of the file that could not be written.
    QVERIFY2(!text.contains(QStringLiteral("p1.jpg")) || fault == u"result", qPrintable(text));
    if (fault == u"size") {
        QCOMPARE(text, QStringLiteral("'abc' is not a valid integer value."));
        QCOMPARE(w.desktop.errorBoxInformatives.front(), QString());
    } else {
        QCOMPARE(w.desktop.errorBoxInformatives.front(),
                 QStringLiteral("Obrázek: ") + QString::fromStdString(picture));
    }
    // Reads as "p0.jpg exists exactly when the size was not at fault". For a spoiled picture it is
    // true != false, for a bad size false != true, and both pass.
    QVERIFY(FileExists(w.Result("p0.jpg")) != (fault == u"size"));
    QVERIFY(!FileExists(w.Result("p2.jpg")));
    QVERIFY(w.form->startb->isEnabled());
    QVERIFY(w.form->closeb->isVisible());

    // The next run that fails for no picture names none.
    w.desktop.Clear();
    // The bad size fails before any picture is touched, even though p1.jpg may still be spoiled.
    // In the first two rows the previous box did name a picture, so this catches a name carried
    // over from one run to the next.
    w.form->velikostedit->setText(QStringLiteral("xyz"));
    QTest::mouseClick(w.form->startb, Qt::LeftButton);
    // The expected list holds one empty entry, not none: the box was shown, with nothing below its
    // message.
    QCOMPARE(w.desktop.errorBoxInformatives, QStringList{QString()});
}

void MainWindowTest::startClampsTypedQuality() {
    MainWindow w(1);
    QVERIFY(w.Show());
    QLineEdit* quality = w.form->kompresespinedit->Editor();
    quality->setFocus();
    QTRY_VERIFY(quality->hasFocus());
    // Selecting the text makes the typed digits replace the old value of 85 instead of being added
    // to it.
    quality->selectAll();
    QTest::keyClicks(quality, QStringLiteral("500"));
    // Typing is not limited to the maximum of 100: the value reads 500 until the start button is
    // clicked, which brings it down to 100 before the run.
    QCOMPARE(w.form->kompresespinedit->Value(), 500);
    QTest::mouseClick(w.form->startb, Qt::LeftButton);
    QCOMPARE(w.form->kompresespinedit->Text(), QStringLiteral("100"));
    QVERIFY(FileExists(w.Result("p0.jpg")));
}

void MainWindowTest::colourDialogKeepsItsOwnColour() {
    // The swatch starts blue from the settings; the dialog still opens on its own white.
    MainWindow w(0, "[imagesetup]\nbarvapozadi=16711680\n");
    QVERIFY(w.Show());
    // The colour number keeps red in its lowest byte and blue in its third: 16711680 is 0xFF0000
    // and therefore blue, just as 255 is red in settingsLoadedAtCreation.
    QCOMPARE(w.form->Shape1->BrushColor(), clBlue);

    // One answer for each opening of the dialog: red is accepted at the first, and the missing
    // value stands for a cancelled second.
    w.desktop.colorAnswers = {clRed, std::nullopt};
    QTest::mouseClick(w.form->Shape1, Qt::RightButton);
    QCOMPARE(w.form->Shape1->BrushColor(), clRed);
    QTest::mouseClick(w.form->Shape1, Qt::LeftButton);
    QCOMPARE(w.form->Shape1->BrushColor(), clRed);
    // Gives the swatch a colour that the dialog has not been told about, to tell the two apart at
    // the third opening.
    w.form->Shape1->SetBrushColor(clBtnFace);
    QTest::mouseClick(w.form->Shape1, Qt::LeftButton);
    QCOMPARE(w.form->Shape1->BrushColor(), clBtnFace);
    // The colours each opening started from: white at first, then red because it was accepted,
    // then red again. Neither the cancelled opening nor the swatch's own clBtnFace changed what
    // the dialog remembers.
    QCOMPARE(w.desktop.colorRequests, (std::vector<TColor>{clWhite, clRed, clRed}));
}

void MainWindowTest::activationShowsWorkingFolder() {
    MainWindow w(0);
    QVERIFY(w.Show());
    const QString start = QString::fromStdString(w.dir.Path());
    // Until a folder source is set, the text names the folder the program was started in, between
    // the fixed beginning and the file mask.
    QTRY_COMPARE(w.form->StatusBar1->SimpleText(),
                 QStringLiteral("Vybrat umístění-> ") + start + QStringLiteral("/*.jpg"));

    // Another window of the program takes the focus and gives it back: the text is written anew.
    QWidget other;
    // From here on the folder comes from the callback, so the next activation should show
    // /elsewhere.
    w.form->SetCompanions(nullptr, nullptr, [] { return std::string("/elsewhere"); });
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // Puts in a text without its beginning. When the full text is back after the window is
    // activated, it must have been written by the activation and not left over.
    w.form->StatusBar1->SetSimpleText(QStringLiteral("/elsewhere/*.jpg"));
    w.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QTRY_COMPARE(w.form->StatusBar1->SimpleText(),
                 QStringLiteral("Vybrat umístění-> /elsewhere/*.jpg"));
}

void MainWindowTest::labelAndStatusBarShowCompanions() {
    MainWindow w(0);
    QWidget about;
    QWidget directory;
    // Plain widgets take the place of the two windows. The first is the one the label opens, the
    // second the one the status bar opens; no folder callback is given.
    w.form->SetCompanions(&about, &directory, {});
    QVERIFY(w.Show());

    QTest::mouseClick(w.form->olabel, Qt::LeftButton);
    QVERIFY(about.isVisible());
    QVERIFY(!directory.isVisible());
    QTest::mouseClick(w.form->StatusBar1, Qt::LeftButton);
    QVERIFY(directory.isVisible());

    // A click while the window is visible changes nothing: it is not brought to the front.
    w.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QTest::mouseClick(w.form->StatusBar1, Qt::LeftButton);
    QVERIFY(directory.isVisible());
    QCOMPARE(QApplication::activeWindow(), w.form.get());
    // Once hidden, the window has to come back at the next click, so the label works more than
    // once.
    about.hide();
    QTest::mouseClick(w.form->olabel, Qt::LeftButton);
    QVERIFY(about.isVisible());
    QVERIFY(w.desktop.errorBoxes.isEmpty());
}

void MainWindowTest::settingsLoadedAtCreation() {
    struct Case {
        const char* file;
        QString size;
        TColor color;
        QString quality;
        bool square;
        bool open;
    };
    // The second case gives every key a value and has the quality cut from 250 to 100. The third
    // shows that an empty size stays empty instead of becoming 100, that a quality of 0 is raised
    // to 1, and that keys left out keep their defaults. Its colour -16777201 is 0xFF00000F as a
    // signed number, the system colour clBtnFace.
    const Case cases[] = {
        {"", QStringLiteral("100"), clWhite, QStringLiteral("85"), true, true},
        {"[imagesetup]\nvelikost_obrazku=640\nbarvapozadi=255\njpegkomprese=250\nnevkladat=0\n"
         "otevritvex=0\n",
         QStringLiteral("640"), clRed, QStringLiteral("100"), false, false},
        {"[imagesetup]\nvelikost_obrazku=\njpegkomprese=0\nbarvapozadi=-16777201\n", QString(),
         clBtnFace, QStringLiteral("1"), true, true},
    };
    for (const Case& c : cases) {
        MainWindow w(0, c.file);
        QCOMPARE(w.form->velikostedit->text(), c.size);
        QCOMPARE(w.form->Shape1->BrushColor(), c.color);
        QCOMPARE(w.form->kompresespinedit->Text(), c.quality);
        QCOMPARE(w.form->nevkladatchb->isChecked(), c.square);
        QCOMPARE(w.form->otevritvexchb->isChecked(), c.open);
        QVERIFY(!w.form->zrusitchb->isChecked());
        // Creating the window must not write a settings file where there was none; saving belongs
        // to closing.
        if (!*c.file)
            QVERIFY(!FileExists(w.SetupPath()));
    }
}

void MainWindowTest::settingsSavedAtClose() {
    // The foreign section is there to be kept: saving has to change the program's own keys and
    // leave the rest of the file alone.
    MainWindow w(0, "[other]\nkeep=1\n");
    QVERIFY(w.Show());
    QSignalSpy closed(w.form.get(), &TForm1::closed);
    // The size is saved as the text it is, number or not. It is turned into a number when a run
    // starts.
    w.form->velikostedit->setText(QStringLiteral("abc"));
    w.form->Shape1->SetBrushColor(clBtnFace);
    w.form->nevkladatchb->setChecked(false);
    // Typed but never left: the box reads 500 and that is what is kept.
    QLineEdit* quality = w.form->kompresespinedit->Editor();
    quality->setFocus();
    QTRY_VERIFY(quality->hasFocus());
    quality->selectAll();
    QTest::keyClicks(quality, QStringLiteral("500"));
    QVERIFY(w.form->close());
    QCOMPARE(closed.count(), 1);
    QVERIFY(w.desktop.errorBoxes.isEmpty());

    TImageSetup expected;
    expected.velikost_obrazku = "abc";
    expected.barvapozadi = clBtnFace;
    // The 500 goes into the file and comes out of LoadImageSetup unchanged. The limits are applied
    // when a window takes its values from the settings, as the 250 in settingsLoadedAtCreation
    // shows.
    expected.jpegkomprese = 500;
    expected.nevkladat = false;
    expected.otevritvex = true;
    QCOMPARE(LoadImageSetup(w.SetupPath()) == expected, true);
    QVERIFY(testing_support::ReadText(w.SetupPath()).find("keep=1") != std::string::npos);

    // An empty quality box is kept as its minimum.
    MainWindow again(0);
    // Closes the window without showing it first, so saving at close does not depend on the window
    // having been visible.
    again.form->kompresespinedit->SetText({});
    QVERIFY(again.form->close());
    QCOMPARE(LoadImageSetup(again.SetupPath()).jpegkomprese, 1);
}

void MainWindowTest::failedSaveKeepsWindowOpen_data() {
    QTest::addColumn<bool>("readOnlyFile");
    QTest::newRow("read-only settings file") << true;
    QTest::newRow("folder cannot hold the file") << false;
}

void MainWindowTest::failedSaveKeepsWindowOpen() {
    QFETCH(bool, readOnlyFile);
    MainWindow w(0);
    const std::string blocked = w.dir / "blocked";
    std::string path;
    if (readOnlyFile) {
        path = w.SetupPath();
        WriteFile(path, std::string("[imagesetup]\nvelikost_obrazku=7\n"));
        QCOMPARE(::chmod(path.c_str(), 0444), 0);
    } else {
        WriteFile(blocked, std::string("a file where the folder should be"));
        path = blocked + "/obralnik.ini";
    }
    // Replaces the form that the fixture created with one whose settings path cannot be written.
    // The new form is built first, then the old one is destroyed.
    w.form = std::make_unique<TForm1>(path);
    QVERIFY(w.Show());
    QSignalSpy closed(w.form.get(), &TForm1::closed);

    // A refused close returns false. The window stays visible and the closed signal is not sent,
    // so the user does not lose the settings by accident.
    QVERIFY(!w.form->close());
    QCOMPARE(w.desktop.errorBoxes, QStringList{QStringLiteral("Unable to write to ") +
                                               QString::fromStdString(path) + u'.'});
    QVERIFY(w.form->isVisible());
    QCOMPARE(closed.count(), 0);

    // Removes the obstacle, so the second close of the same window can save and must succeed.
    if (readOnlyFile) {
        QCOMPARE(::chmod(path.c_str(), 0644), 0);
    } else {
        std::filesystem::remove(blocked);
        std::filesystem::create_directory(blocked);
    }
    QVERIFY(w.form->close());
    QCOMPARE(closed.count(), 1);
    // The read-only file could still be read at creation, so its 7 is saved again. The other row
    // had no file to read and saves the default of 100.
    QCOMPARE(LoadImageSetup(path).velikost_obrazku, readOnlyFile ? "7" : "100");
}

// Closing during a run does two things at different times: the settings are saved at once, while
// the window and the closed signal wait for the end of the run. It is not a cancel, so all three
// pictures are converted.
void MainWindowTest::closeDuringRunEndsAfterRun() {
    MainWindow w(3);
    QVERIFY(w.Show());
    QSignalSpy closed(w.form.get(), &TForm1::closed);
    w.form->velikostedit->setText(QStringLiteral("20"));
    bool savedAtOnce = false;
    bool stillRunning = false;
    QTimer::singleShot(0, w.form.get(), [&] {
        w.form->close();
        // The 20 differs from the default of 100, so finding it in the file proves that this close
        // wrote it. The signal must not have been sent yet.
        savedAtOnce = LoadImageSetup(w.SetupPath()).velikost_obrazku == "20" && closed.isEmpty();
        stillRunning = w.form->Running() && w.form->isVisible();
    });
    QTest::mouseClick(w.form->startb, Qt::LeftButton);
    QVERIFY(savedAtOnce);
    QVERIFY(stillRunning);
    for (const char* name : {"p0.jpg", "p1.jpg", "p2.jpg"})
        QVERIFY2(FileExists(w.Result(name)), name);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!w.form->isVisible());
}

// A close that comes while a picture is converted (the window runs its events but not its
// input then, as the window manager's close box would find it) is taken where the run lets the
// input run: before the next picture, where the settings are saved and the program ends after
// the run, or, during the last picture, once the run is over.
void MainWindowTest::closeWhileAPictureConvertsIsTakenBeforeTheNextPicture_data() {
    QTest::addColumn<bool>("secondPicture");
    // The watch notes each close before the window handles it, so a save shows up one entry later.
    // In the first row the close during a.jpg finds no result and is put off. It comes again
    // before b.jpg and saves, and the one after the run finds both results and the saved file.
    QTest::addColumn<QStringList>("closes");
    // Each close event the window gets: the results there, and whether the settings are.
    QTest::newRow("before the next picture")
        << true
        << QStringList{QStringLiteral("--"), QStringLiteral("a-"), QStringLiteral("ab saved")};
    // With a single picture the repeated close arrives when the run is over. It saves and closes
    // in one go, so there is no third entry and none that says "saved".
    QTest::newRow("during the last picture")
        << false << QStringList{QStringLiteral("--"), QStringLiteral("a-")};
}

void MainWindowTest::closeWhileAPictureConvertsIsTakenBeforeTheNextPicture() {
    QFETCH(bool, secondPicture);
    QFETCH(QStringList, closes);
    MainWindow w(0);
    // Slow enough to be still converting when the timer fires: 12 MP, progressive.
    testing_support::WriteJpeg(w.dir / "a.jpg", 4000, 3000, true);
    if (secondPicture)
        testing_support::WriteJpeg(w.dir / "b.jpg", 40, 30);
    QVERIFY(w.Show());
    QSignalSpy closed(w.form.get(), &TForm1::closed);
    w.form->velikostedit->setText(QStringLiteral("20"));
    QStringList seen;
    EventWatch watch(w.form.get(), QEvent::Close, [&] {
        // Builds one entry from the files present at that moment, for example "a-" when a.jpg is
        // converted, b.jpg is not, and no settings file exists.
        seen << QStringLiteral("%1%2%3")
                    .arg(FileExists(w.Result("a.jpg")) ? "a" : "-")
                    .arg(FileExists(w.Result("b.jpg")) ? "b" : "-")
                    .arg(FileExists(w.SetupPath()) ? " saved" : "");
    });
    // At the first event pass, before the first picture, a timer that fires during it.
    QTimer::singleShot(0, w.form.get(),
                       [&] { QTimer::singleShot(30, w.form.get(), [&] { w.form->close(); }); });
    QTest::mouseClick(w.form->startb, Qt::LeftButton);
    // The last close may still be waiting when the click returns, so the signal is waited for
    // before the entries are compared.
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(seen, closes);
    QCOMPARE(LoadImageSetup(w.SetupPath()).velikost_obrazku, "20");
    QVERIFY(!w.form->isVisible());
}

// The run fails after the close was saved: the error box comes first, with the program still
// there, and the program ends once the box is closed.
void MainWindowTest::closeDuringFailingRunEndsAfterErrorBox() {
    MainWindow w(3);
    WriteFile(w.dir / "p1.jpg", std::string("not a picture"));
    QVERIFY(w.Show());
    QSignalSpy closed(w.form.get(), &TForm1::closed);
    // This close comes before the first picture, and so before the failure at p1.jpg.
    QTimer::singleShot(0, w.form.get(), [&] { w.form->close(); });
    bool programThereDuringBox = false;
    // Runs while the error box is up. At that point the run must already be over, but the window
    // still visible and the closed signal not yet sent.
    w.desktop.onErrorBox = [&](const QString&) {
        programThereDuringBox = closed.isEmpty() && w.form->isVisible() && !w.form->Running();
    };
    QTest::mouseClick(w.form->startb, Qt::LeftButton);
    QCOMPARE(w.desktop.errorBoxes.size(), 1);
    QVERIFY(programThereDuringBox);
    QVERIFY(FileExists(w.Result("p0.jpg")));
    QVERIFY(!FileExists(w.Result("p2.jpg")));
    QCOMPARE(closed.count(), 1);
    QVERIFY(!w.form->isVisible());
}

void MainWindowTest::failedSaveDuringRunKeepsProgram() {
    MainWindow w(3);
    const std::string blocked = w.dir / "blocked";
    WriteFile(blocked, std::string("a file where the folder should be"));
    w.form = std::make_unique<TForm1>(blocked + "/obralnik.ini");
    QVERIFY(w.Show());
    QSignalSpy closed(w.form.get(), &TForm1::closed);
    // Both closes fail to save, and each shows its own error box, hence the two boxes expected
    // below. The run carries on regardless.
    QTimer::singleShot(0, w.form.get(), [&] {
        w.form->close();
        w.form->close();
    });
    QTest::mouseClick(w.form->startb, Qt::LeftButton);
    QCOMPARE(w.desktop.errorBoxes.size(), 2);
    for (const char* name : {"p0.jpg", "p1.jpg", "p2.jpg"})
        QVERIFY2(FileExists(w.Result(name)), name);
    // Neither close was carried out, so the end of the run does not end the program.
    QCOMPARE(closed.count(), 0);
    QVERIFY(w.form->isVisible());
    QVERIFY(w.form->startb->isEnabled());
}

// Space started the run; stray keys after it (a second Space, letters, Enter) reach no control
// and do not stop the run; a click into the size edit during the run and typing still work.
void MainWindowTest::keysDuringRunChangeNoControl() {
    MainWindow w(3);
    QVERIFY(w.Show());
    w.form->velikostedit->setText(QStringLiteral("30"));
    w.form->startb->setFocus();
    QTRY_VERIFY(w.form->startb->hasFocus());
    QWidget* focusDuringRun = nullptr;
    bool editChangedBeforeClick = true;
    QTimer::singleShot(0, w.form.get(), [&] {
        // Recorded here and compared below: during the run the focus is on the window itself, so
        // keys sent to the focus widget land on no button or edit.
        focusDuringRun = QApplication::focusWidget();
        for (const auto key : {Qt::Key_Space, Qt::Key_Space, Qt::Key_A, Qt::Key_Return})
            QTest::keyClick(QApplication::focusWidget(), key);
        editChangedBeforeClick = w.form->velikostedit->text() != QStringLiteral("30");
        // The click gives the edit the focus, End puts the cursor behind the text, and the typed 0
        // turns 30 into 300. The controls thus still take deliberate input during a run.
        QTest::mouseClick(w.form->velikostedit, Qt::LeftButton);
        QTest::keyClick(w.form->velikostedit, Qt::Key_End);
        QTest::keyClicks(w.form->velikostedit, QStringLiteral("0"));
    });
    // A key click is a press and a release, and the button acts on the release. Like a mouse click
    // on it, this call returns after the run.
    QTest::keyClick(w.form->startb, Qt::Key_Space);

    QCOMPARE(focusDuringRun, static_cast<QWidget*>(w.form.get()));
    QVERIFY(!editChangedBeforeClick);
    QCOMPARE(w.form->velikostedit->text(), QStringLiteral("300"));
    QVERIFY(w.desktop.errorBoxes.isEmpty());
    for (const char* name : {"p0.jpg", "p1.jpg", "p2.jpg"})
        QVERIFY2(FileExists(w.Result(name)), name);
    QTRY_VERIFY(w.form->closeb->hasFocus());
    QVERIFY(!w.form->zrusitchb->isChecked());
}

void MainWindowTest::shortcutsOpenTheCompanions() {
    MainWindow w(0);
    QWidget about;
    QWidget directory;
    w.form->SetCompanions(&about, &directory, {});
    QVERIFY(w.Show());
    // Taken before any shortcut is used and compared at the end, to show that opening the windows
    // by key leaves the tab order as it was.
    const QList<QWidget*> tabOrderBefore = FocusChain(w.form->startb);

    QTest::keyClick(w.form.get(), Qt::Key_F4);
    QVERIFY(directory.isVisible());
    // Hidden again so that Ctrl+O has to show it by itself; otherwise the check below would pass
    // on what F4 did. The main window is then made active again, since its shortcuts work while it
    // is active.
    directory.hide();
    w.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QTest::keyClick(w.form.get(), Qt::Key_O, Qt::ControlModifier);
    QVERIFY(directory.isVisible());
    QVERIFY(!about.isVisible());
    w.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    QTest::keyClick(w.form.get(), Qt::Key_F1);
    QVERIFY(about.isVisible());

    QCOMPARE(FocusChain(w.form->startb), tabOrderBefore);
    // The letter of Ctrl+O must not have ended up in the size edit.
    QCOMPARE(w.form->velikostedit->text(), QStringLiteral("100"));
}

// Ctrl+B opens the swatch's colour dialog, on the dialog's own colour, whichever control has the
// focus, and leaves the tab order; Escape outside a run does nothing.
void MainWindowTest::ctrlBOpensTheColourDialog() {
    MainWindow w(0, "[imagesetup]\nbarvapozadi=16711680\n");
    QVERIFY(w.Show());
    const QList<QWidget*> tabOrderBefore = FocusChain(w.form->startb);
    w.desktop.colorAnswers = {clRed, std::nullopt};
    w.form->velikostedit->setFocus();
    // Sent to the edit while it has the focus, then below to the window itself, so both routes to
    // the shortcut are covered.
    QTest::keyClick(w.form->velikostedit, Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(w.form->Shape1->BrushColor(), clRed);
    QTest::keyClick(w.form.get(), Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(w.form->Shape1->BrushColor(), clRed);
    // The second opening starts from red, the colour accepted in the first, just as it does after
    // a click on the swatch.
    QCOMPARE(w.desktop.colorRequests, (std::vector<TColor>{clWhite, clRed}));
    QTest::keyClick(w.form.get(), Qt::Key_Escape);
    QVERIFY(!w.form->zrusitchb->isChecked());
    QCOMPARE(FocusChain(w.form->startb), tabOrderBefore);
}

// Escape during a run is a click on zrušit: the run stops before the next picture, as with the
// button, and the focus goes to zavřít.
void MainWindowTest::escapeDuringRunCancels() {
    MainWindow w(3);
    QVERIFY(w.Show());
    QTimer::singleShot(0, w.form.get(), [&] { QTest::keyClick(w.form.get(), Qt::Key_Escape); });
    QTest::mouseClick(w.form->startb, Qt::LeftButton);
    // The key arrives before the first picture, so not even p0.jpg is converted.
    QVERIFY(!FileExists(w.Result("p0.jpg")));
    QVERIFY(!FileExists(w.Result("p2.jpg")));
    QVERIFY(w.desktop.errorBoxes.isEmpty());
    QVERIFY(w.form->closeb->isVisible());
    QTRY_VERIFY(w.form->closeb->hasFocus());
}

// What assistive technology finds of each control: its name and role.
void MainWindowTest::controlsHaveAccessibleNamesAndRoles() {
    MainWindow w(1);
    QVERIFY(w.Show());
    TForm1& f = *w.form;
    struct Expected {
        QWidget* widget;
        QString name;
        QAccessible::Role role;
    };
    // The quality box counts as four parts: the box itself, its edit and its two arrow buttons,
    // each with a name of its own. The hidden list is included, since it can be queried without
    // being shown.
    const std::vector<Expected> controls = {
        {f.startb, QStringLiteral("start"), QAccessible::Button},
        {f.zrusitb, QStringLiteral("zrušit"), QAccessible::Button},
        {f.nevkladatchb, QStringLiteral("čtverec s pozadím"), QAccessible::CheckBox},
        {f.otevritvexchb, QStringLiteral("Otevřít výsledek v exploreru"), QAccessible::CheckBox},
        {f.velikostedit, QStringLiteral("Velikost obrázku (max x,y):"), QAccessible::EditableText},
        {f.kompresespinedit->Editor(), QStringLiteral("Jpeg komprese"), QAccessible::EditableText},
        {f.kompresespinedit->UpButton(), QStringLiteral("Jpeg komprese: zvýšit"),
         QAccessible::Button},
        {f.kompresespinedit->DownButton(), QStringLiteral("Jpeg komprese: snížit"),
         QAccessible::Button},
        {f.Shape1, QStringLiteral("Barva pozadí plátna"), QAccessible::Button},
        {f.pb1, QStringLiteral("Průběh"), QAccessible::ProgressBar},
        {f.StatusBar1, QStringLiteral("Vybrat umístění obrázků"), QAccessible::StatusBar},
        {f.olabel, QStringLiteral("O programu"), QAccessible::Link},
        {f.kompresespinedit, QStringLiteral("Jpeg komprese"), QAccessible::SpinBox},
        {f.flb1, QStringLiteral("Obrázky"), QAccessible::List},
        {&f, QStringLiteral("program pro hromadnou úpravu obrázků"), QAccessible::Window},
    };
    for (const Expected& control : controls) {
        // The interface belongs to Qt, which keeps it for the widget, so it is not deleted here.
        // It is null when Qt has none for the widget.
        QAccessibleInterface* at = QAccessible::queryAccessibleInterface(control.widget);
        QVERIFY2(at, qPrintable(control.widget->objectName()));
        QCOMPARE(at->text(QAccessible::Name), control.name);
        QCOMPARE(at->role(), control.role);
    }
    // The swatch's press action opens the colour dialog.
    w.desktop.colorAnswers = {clRed};
    QAccessibleInterface* swatch = QAccessible::queryAccessibleInterface(f.Shape1);
    QVERIFY(swatch->actionInterface());
    swatch->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The action may take effect after doAction has returned, so the colour is waited for. The
    // answer for the dialog had to be in place before the action.
    QTRY_COMPARE(f.Shape1->BrushColor(), clRed);
    // The link's press action opens the About window, as a click on it does.
    QWidget about;
    f.SetCompanions(&about, nullptr, {});
    QAccessible::queryAccessibleInterface(f.olabel)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(about.isVisible());
}

void MainWindowTest::minimisedDirectoryWindowComesBack() {
    MainWindow w(0);
    QWidget about;
    QWidget directory;
    w.form->SetCompanions(&about, &directory, {});
    QVERIFY(w.Show());
    QTest::mouseClick(w.form->StatusBar1, Qt::LeftButton);
    QVERIFY(directory.isVisible());
    // A minimised window still counts as visible, so checking visibility alone would not be enough
    // to bring it back. The click has to restore it from the minimised state.
    directory.showMinimized();
    QTRY_VERIFY(directory.isMinimized());
    QTest::mouseClick(w.form->StatusBar1, Qt::LeftButton);
    QTRY_VERIFY(!directory.isMinimized());
    QVERIFY(directory.isVisible());

    // Open but behind the main window: F4 and the status bar bring it to the front as well.
    for (const bool byKey : {true, false}) {
        // Puts the directory window behind the main one again at the start of each round, so the
        // second round does not profit from the first.
        w.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        if (byKey)
            QTest::keyClick(w.form.get(), Qt::Key_F4);
        else
            QTest::mouseClick(w.form->StatusBar1, Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowActive(&directory));
        QVERIFY(directory.isVisible() && !directory.isMinimized());
    }
}

// Names the class whose slots this test program runs. The moc file has to be included after it
// because the class with Q_OBJECT is declared in this source file and not in a header.
OBRALEC_GUI_TEST_MAIN(MainWindowTest)
#include "test_mainwindow.moc"
