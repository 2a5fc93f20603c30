// The working-directory window on a temporary folder tree: opening rows by mouse and keyboard,
// the status text and file list that follow, failures that change nothing, choosing volumes,
// docking beside the main window, hiding and showing again.

#include "support/GuiSupport.h"
#include "support/Pictures.h"
#include "support/RecordingDesktop.h"
#include "support/TestSupport.h"

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "ui/dirformunit.h"
#include "ui/FileListBox.h"
#include "ui/Unit1.h"
#include "widgets/DirectoryListBox.h"
#include "widgets/DriveComboBox.h"
#include "widgets/StatusBar.h"

#include <QAccessible>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <QUrl>

#include <filesystem>
#include <memory>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

// A tree with the working folder Data (three visible subfolders, one hidden), the main window
// and the working-directory window started in Data, and the volumes the drive selector offers:
// the root, a folder standing for a mounted stick, and a volume that cannot be entered.
struct Windows {
    // The order matters: the folders exist before the process enters Data, and the windows are
    // built after that because they start in the current folder. The callbacks capture this, so
    // the object must stay at its address; the tests keep it behind a unique_ptr.
    Windows() {
        for (const char* folder :
             {"Data/alpha", "Data/Beta", "Data/Photos/2024", "Data/.hidden", "stick/sub"})
            fs::create_directories(dir / folder);
        testing_support::WriteJpeg(dir / "Data/Photos/a.jpg", 8, 8);
        SetCurrentDir(Data());
        // The settings file lies in the temporary folder, so a run neither reads nor changes the
        // user's settings.
        form = std::make_unique<TForm1>(dir / "obralnik.ini");
        dirform = std::make_unique<Tdirform>(*form);
        // The two windows know each other: the directory window takes the main one by reference,
        // and the main window asks for the working folder and requests a new one through these
        // callbacks.
        form->SetCompanions(nullptr, dirform.get(), [this] { return dirform->WorkingFolder(); });
        form->SetFolderChooser(
            [this](const std::string& folder) { dirform->ChooseFolder(folder); });
        // Set before the window is first shown. Each call is counted, so tests can check that the
        // volumes are read once. The folder gone is not created above, which is what makes the
        // third volume impossible to enter.
        dirform->dcb1->SetVolumeSource([this] {
            ++volumeListings;
            return std::vector<TVolume>{
                {"/", "ext4", "/dev/vda", TVolumeKind::Fixed, "Root", ""},
                {dir / "stick", "vfat", "/dev/sdb1", TVolumeKind::Removable, "STICK", ""},
                {dir / "gone", "ext4", "/dev/sdc1", TVolumeKind::Fixed, "", ""},
            };
        });
    }

    std::string Data() const { return dir / "Data"; }
    QString Status() const { return form->StatusBar1->SimpleText(); }
    TDirectoryListBox* List() const { return dirform->dlb1; }

    // Gives -1 both when no row has the text and when several do, because a row of the path can
    // share its name with a subfolder and the caller could not tell which one was meant.
    int RowOf(const QString& text) const {
        const auto found = List()->findItems(text, Qt::MatchExactly);
        return found.size() == 1 ? List()->row(found.front()) : -1;
    }
    QStringList RowTexts() const {
        QStringList texts;
        for (int i = 0; i < List()->count(); ++i)
            texts << List()->item(i)->text();
        return texts;
    }
    QPoint RowCentre(int row) const {
        // Scrolling comes first, since visualItemRect gives viewport coordinates that depend on
        // the scroll position; a row out of sight would get a point outside the viewport.
        List()->scrollToItem(List()->item(row));
        return List()->visualItemRect(List()->item(row)).center();
    }
    void DoubleClickRow(int row) const {
        // The event goes to the viewport, the child widget on which a Qt item view receives its
        // mouse input, and RowCentre uses the same coordinates.
        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, RowCentre(row));
    }

    // Members are destroyed from the last to the first: the directory window before the main
    // window it refers to, then the recording desktop, and this folder at the end.
    TempDir dir;
    RecordingDesktop desktop;
    int volumeListings = 0;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<Tdirform> dirform;
};

// Drags urls over the main window and drops them there as a file manager would: whether the
// window took the drag (the cursor's answer) and whether it took the drop.
struct DropResult {
    bool dragTaken = false;
    bool dropTaken = false;
};

DropResult DropOnMainWindow(TForm1& form, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(100, 100);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    // Cleared beforehand, so that a true result has to come from the window accepting the drop.
    drop.setAccepted(false);
    // Sent even when the drag was refused. Qt would not deliver a drop then, but here it shows
    // that the drop handler refuses on its own account.
    QCoreApplication::sendEvent(&form, &drop);
    return {enter.isAccepted(), drop.isAccepted()};
}

// Everything a change of folder touches, to show that a failed one touched none of it.
struct Snapshot {
    // Reads the folder from each place that keeps it: the directory window, the process, the
    // status text, the file list and the rows. The highlighted row and the selected drive are not
    // part of it, so tests check those apart.
    explicit Snapshot(const Windows& w)
        : working(w.dirform->WorkingFolder()), current(GetCurrentDir()), status(w.Status()),
          fileList(w.form->flb1->List().Directory()), rows(w.RowTexts()) {}
    // Compares member by member, so a single differing place makes two snapshots unequal.
    bool operator==(const Snapshot&) const = default;

    std::string working, current;
    QString status;
    std::string fileList;
    QStringList rows;
};

} // namespace

// Each test gets a new folder tree and new windows, with the directory window open and active.
// Most then act through the list or the drive box and check that the change reached every holder
// of the folder, or, by comparing snapshots, none of them.
class TestDirform : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_w = std::make_unique<Windows>();
        m_w->form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w->form.get()));
        // Opens the directory window in the way the main window offers, through its status bar, so
        // docking and filling take their normal path.
        m_w->form->StatusBar1Click();
        QVERIFY(QTest::qWaitForWindowExposed(m_w->dirform.get()));
        m_w->dirform->activateWindow();
        // Keyboard tests need an active window, and the wait keeps a late activation from falling
        // into the middle of a test.
        QVERIFY(QTest::qWaitForWindowActive(m_w->dirform.get()));
        // The spy is attached last, so its count covers what happens from here on, mainly what the
        // test itself does.
        m_changes = std::make_unique<QSignalSpy>(m_w->List(), &TDirectoryListBox::changed);
    }
    void cleanup() {
        // The spy goes before the list it watches.
        m_changes.reset();
        m_w.reset();
    }

    void windowIsTheDesignedToolWindow() {
        Tdirform& form = *m_w->dirform;
        QCOMPARE(form.windowTitle(), QStringLiteral("pracovní adresář"));
        QVERIFY(form.windowFlags().testFlag(Qt::Tool));
        QCOMPARE(form.width(), 210);
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(form.minimumWidth(), form.maximumWidth());
        QCOMPARE(form.minimumHeight(), form.maximumHeight());
        QCOMPARE(form.font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(form.font().pixelSize(), 11);
        QCOMPARE(form.dcb1->geometry(), QRect(40, 8, 121, 19));
        // The list fills the lowest 216 pixels, so its top is reckoned from the window's height,
        // which follows the main window.
        QCOMPARE(form.dlb1->geometry(), QRect(0, form.height() - 216, 210, 216));
        QCOMPARE(form.WorkingFolder(), m_w->Data());
    }

    void rowsShowThePathAndTheVisibleSubfoldersIndentedByDepth() {
        QStringList expected{QStringLiteral("/")};
        for (const auto& part : fs::path(m_w->Data()).relative_path())
            expected << QString::fromStdString(part.string());
        // Taken before the subfolders are added, so it is the index of Data. For /tmp/x/Data the
        // rows are /, tmp, x and Data, and the working row is 3.
        const int working = static_cast<int>(expected.size()) - 1;
        // The order ignores case, as by character code Beta and Photos would come before alpha.
        // The folder .hidden is left out.
        expected << QStringLiteral("alpha") << QStringLiteral("Beta") << QStringLiteral("Photos");
        QCOMPARE(m_w->RowTexts(), expected);
        TDirectoryListBox* list = m_w->List();
        QCOMPARE(list->WorkingRow(), working);
        QCOMPARE(list->currentRow(), working);
        QCOMPARE(list->RowPath(0), std::string("/"));
        QCOMPARE(list->RowPath(working), m_w->Data());
        QCOMPARE(list->RowPath(working - 1), m_w->dir.Path());
        QCOMPARE(list->RowPath(working + 3), m_w->Data() + "/Photos");
        // Each path row one deeper than the one above it; the subfolders below the working row.
        for (int row = 0; row < list->count(); ++row)
            QCOMPARE(list->RowDepth(row), std::min(row, working + 1));
        // The first showing changed nothing.
        QCOMPARE(m_changes->count(), 0);
        // Showing the window must not write the folder's mask into the status bar; that text comes
        // with a change of folder.
        QVERIFY(m_w->Status() != QString::fromStdString(m_w->Data() + "/*.jpg"));
    }

    void openingASubfolderMakesItTheWorkingFolderEverywhere() {
        m_w->DoubleClickRow(m_w->RowOf(QStringLiteral("Photos")));
        const std::string photos = m_w->Data() + "/Photos";
        // A double click consists of several mouse events, yet it must open the row once and give
        // one signal.
        QCOMPARE(m_changes->count(), 1);
        QCOMPARE(m_w->dirform->WorkingFolder(), photos);
        QCOMPARE(GetCurrentDir(), photos);
        QCOMPARE(m_w->form->flb1->List().Directory(), photos);
        QCOMPARE(m_w->Status(), QString::fromStdString(photos + "/*.jpg"));
        QCOMPARE(m_w->form->WorkingFolder(), photos);
        // Rebuilt for the new folder, its own row highlighted.
        QCOMPARE(m_w->List()->item(m_w->List()->currentRow())->text(), QStringLiteral("Photos"));
        QCOMPARE(m_w->RowTexts().last(), QStringLiteral("2024"));
        // Counts a.jpg alone; the subfolder 2024 is not an entry of the file list.
        QCOMPARE(m_w->form->flb1->List().Count(), 1);
    }

    void openingTheRootGivesTheDoubledSeparator() {
        m_w->DoubleClickRow(0);
        QCOMPARE(m_w->dirform->WorkingFolder(), std::string("/"));
        QCOMPARE(GetCurrentDir(), std::string("/"));
        QCOMPARE(m_w->Status(), QStringLiteral("//*.jpg"));
        QCOMPARE(m_w->List()->WorkingRow(), 0);
        // The root's own row is 0 and RowOf gives -1 for no match, so above 0 means that tmp is
        // listed as a subfolder.
        QVERIFY(m_w->RowOf(QStringLiteral("tmp")) > 0);
        // Unlike the status text, a row's path joins the root and the name with a single slash.
        QCOMPARE(m_w->List()->RowPath(m_w->RowOf(QStringLiteral("tmp"))), std::string("/tmp"));
    }

    void openingTheWorkingFoldersOwnRowChangesNothing() {
        // A marker text that no change of folder would write, so even rewriting the status with
        // the same folder would be noticed.
        m_w->form->StatusBar1->SetSimpleText(QStringLiteral("unchanged"));
        const Snapshot before(*m_w);
        m_w->DoubleClickRow(m_w->List()->WorkingRow());
        QTest::keyClick(m_w->List(), Qt::Key_Return);
        QCOMPARE(m_changes->count(), 0);
        QVERIFY(Snapshot(*m_w) == before);
    }

    void theListAndTheDriveBoxHaveAccessibleNamesAndRoles() {
        const std::vector<std::tuple<QWidget*, QString, QAccessible::Role>> controls = {
            {m_w->dirform.get(), QStringLiteral("pracovní adresář"), QAccessible::Window},
            {m_w->List(), QStringLiteral("Složky"), QAccessible::List},
        };
        for (const auto& [widget, name, role] : controls) {
            QAccessibleInterface* at = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(at);
            QCOMPARE(at->text(QAccessible::Name), name);
            QCOMPARE(at->role(), role);
        }
        // The drive box's name is the volume it shows; its description says what it is.
        QAccessibleInterface* drives = QAccessible::queryAccessibleInterface(m_w->dirform->dcb1);
        QCOMPARE(drives->role(), QAccessible::ComboBox);
        // The expected name is read from the box itself, because it changes with the selected
        // volume.
        QCOMPARE(drives->text(QAccessible::Name), m_w->dirform->dcb1->currentText());
        QCOMPARE(drives->text(QAccessible::Description), QStringLiteral("Jednotka"));
    }

    void aFolderDroppedOnTheMainWindowBecomesTheWorkingFolder() {
        const std::string photos = m_w->Data() + "/Photos";
        QVERIFY(m_w->form->acceptDrops());
        const DropResult result =
            DropOnMainWindow(*m_w->form, {QUrl::fromLocalFile(QString::fromStdString(photos))});
        QVERIFY(result.dragTaken);
        QVERIFY(result.dropTaken);
        // A drop must have the same effect as opening the row: one signal, and the new folder in
        // both windows, the process and the file list.
        QCOMPARE(m_changes->count(), 1);
        QCOMPARE(m_w->dirform->WorkingFolder(), photos);
        QCOMPARE(GetCurrentDir(), photos);
        QCOMPARE(m_w->form->WorkingFolder(), photos);
        QCOMPARE(m_w->form->flb1->List().Directory(), photos);
        QCOMPARE(m_w->form->flb1->List().Count(), 1);
        QCOMPARE(m_w->Status(), QString::fromStdString(photos) + QStringLiteral("/*.jpg"));
        QCOMPARE(m_w->List()->item(m_w->List()->WorkingRow())->text(), QStringLiteral("Photos"));
    }

    void anythingButOneFolderIsRefusedByTheCursorAndChangesNothing() {
        const Snapshot before(*m_w);
        const QUrl picture =
            QUrl::fromLocalFile(QString::fromStdString(m_w->Data() + "/Photos/a.jpg"));
        const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(m_w->Data() + "/alpha"));
        // In turn: a file, two folders at once, a folder that does not exist, a web address and an
        // empty list. The two folders both exist, so it is their number that rules them out.
        const QList<QList<QUrl>> refused = {
            {picture},
            {folder, QUrl::fromLocalFile(QString::fromStdString(m_w->Data() + "/Beta"))},
            {QUrl::fromLocalFile(QString::fromStdString(m_w->Data() + "/missing"))},
            {QUrl(QStringLiteral("https://example.org/Photos/"))},
            {},
        };
        for (const QList<QUrl>& urls : refused) {
            const DropResult result = DropOnMainWindow(*m_w->form, urls);
            // The message names the addresses, because the loop would otherwise not tell which
            // case failed.
            QVERIFY2(!result.dragTaken, qPrintable(QUrl::toStringList(urls).join(u' ')));
            QVERIFY2(!result.dropTaken, qPrintable(QUrl::toStringList(urls).join(u' ')));
        }
        QCOMPARE(m_changes->count(), 0);
        QVERIFY(Snapshot(*m_w) == before);
    }

    void clickAndArrowsOnlyMoveTheHighlightAndEnterOpens() {
        const Snapshot before(*m_w);
        const int alpha = m_w->RowOf(QStringLiteral("alpha"));
        QTest::mouseClick(m_w->List()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          m_w->RowCentre(alpha));
        QCOMPARE(m_w->List()->currentRow(), alpha);
        QTest::keyClick(m_w->List(), Qt::Key_Down);
        QCOMPARE(m_w->List()->currentRow(), alpha + 1);
        QCOMPARE(m_changes->count(), 0);
        // The highlight has moved but the snapshots still agree, since they hold the rows' texts
        // and not the current row.
        QVERIFY(Snapshot(*m_w) == before);

        // The highlight is on Beta, one below alpha. This is the keypad's Enter; the test of the
        // working folder's own row uses Return.
        QTest::keyClick(m_w->List(), Qt::Key_Enter);
        QCOMPARE(m_changes->count(), 1);
        QCOMPARE(m_w->dirform->WorkingFolder(), m_w->Data() + "/Beta");
        QCOMPARE(GetCurrentDir(), m_w->Data() + "/Beta");
    }

    void aFolderRemovedMeanwhileGivesAnInOutErrorAndChangesNothing() {
        // The row is looked up before the folder is removed, and the list keeps it afterwards
        // because nothing has refreshed it. That is how a user comes to open a folder that is
        // gone.
        const int alpha = m_w->RowOf(QStringLiteral("alpha"));
        fs::remove(m_w->Data() + "/alpha");
        const Snapshot before(*m_w);
        m_w->DoubleClickRow(alpha);
        // Through the mouse the failure ends as an error box; the direct call below lets the
        // exception out, so its code can be checked.
        QCOMPARE(m_w->desktop.errorBoxes, QStringList{QStringLiteral("File not found.")});
        try {
            m_w->List()->OpenRow(alpha);
            QFAIL("no exception");
        } catch (const EInOutError& e) {
            // Code 2 belongs to the same failure that the box reported as a file not found.
            QCOMPARE(e.ErrorCode(), 2);
        }
        QCOMPARE(m_changes->count(), 0);
        QVERIFY(Snapshot(*m_w) == before);
    }

    void dockingFollowsTheMainWindowAtEveryActivation() {
        Tdirform& dirform = *m_w->dirform;
        TForm1& form = *m_w->form;
        const auto docked = [&] {
            const QRect main = form.frameGeometry(), own = dirform.frameGeometry();
            // With the main window's frame at 37, the directory window's frame must begin at 400.
            // Left, top and height compare frames, while the width of 210 is that of the content.
            return own.left() == main.left() + 363 && own.top() == main.top() &&
                   own.height() == main.height() && dirform.width() == 210;
        };
        // The window system may apply moves later, so the position is polled.
        QTRY_VERIFY(docked());

        // Both windows fit on the screen where it moves to.
        form.move(QPoint(37, 51));
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Moving and activating the main window leaves the other one behind; it catches up when it
        // is activated itself.
        QVERIFY(!docked());
        dirform.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dirform));
        QTRY_VERIFY(docked());
        // QRect::bottom() is the last row inside the rectangle, so height - 1 means that the list
        // still reaches the lower edge after the resize.
        QCOMPARE(dirform.dlb1->geometry().bottom(), dirform.height() - 1);
    }

    // Where the docked place would leave the screen, the nearest place inside it: against the
    // right edge, still at the main window's top and height.
    void dockingKeepsTheWindowOnTheScreen() {
        Tdirform& dirform = *m_w->dirform;
        TForm1& form = *m_w->form;
        const QRect available = form.screen()->availableGeometry();
        // QRect::right() is inclusive, so the main window's frame ends 21 pixels short of the
        // screen's last column, too little for the 210-pixel window beside it.
        form.move(available.right() - form.frameGeometry().width() - 20, 40);
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        dirform.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dirform));
        // The polling check comes first; the plain comparisons after it rely on the geometry
        // having settled.
        QTRY_COMPARE(dirform.frameGeometry().right(), available.right());
        QCOMPARE(dirform.frameGeometry().top(), form.frameGeometry().top());
        QCOMPARE(dirform.frameGeometry().height(), form.frameGeometry().height());
        QVERIFY(available.contains(dirform.frameGeometry()));
    }

    void closingHidesAndReopeningShowsTheSameFolder() {
        m_w->DoubleClickRow(m_w->RowOf(QStringLiteral("Beta")));
        const QStringList rows = m_w->RowTexts();
        QVERIFY(m_w->dirform->close());
        QVERIFY(!m_w->dirform->isVisible());
        m_w->form->StatusBar1Click();
        QVERIFY(QTest::qWaitForWindowExposed(m_w->dirform.get()));
        QCOMPARE(m_w->dirform->WorkingFolder(), m_w->Data() + "/Beta");
        QCOMPARE(m_w->RowTexts(), rows);
        // The one change is the double click on Beta; closing and reopening must add none.
        QCOMPARE(m_changes->count(), 1);
        // Reopening also uses the volumes already read instead of asking the source again.
        QCOMPARE(m_w->volumeListings, 1);
    }

    void volumesAreOfferedOnceWithTheirEntryTexts() {
        TDriveComboBox* drives = m_w->dirform->dcb1;
        QCOMPARE(m_w->volumeListings, 1);
        QCOMPARE(drives->count(), 3);
        // The label given as Root appears in lower case in brackets, while the second entry shows
        // its bare path without STICK.
        QCOMPARE(drives->itemText(0), QStringLiteral("/ [root]"));
        QCOMPARE(drives->itemText(1), QString::fromStdString(m_w->dir / "stick"));
        // Data lies on the root volume and below neither of the other two paths, so the selector
        // starts at the first entry.
        QCOMPARE(drives->currentIndex(), 0);
        QCOMPARE(drives->Drive(), std::string("/"));
        QVERIFY(!drives->itemIcon(1).isNull());
    }

    void choosingAVolumeGoesToTheFolderLastVisitedOnIt() {
        TDriveComboBox* drives = m_w->dirform->dcb1;
        const std::string stick = m_w->dir / "stick";
        // Nothing on the stick has been visited yet, so choosing it leads to the volume's own
        // folder.
        drives->ChooseEntry(1);
        QCOMPARE(m_w->dirform->WorkingFolder(), stick);
        QCOMPARE(GetCurrentDir(), stick);
        QCOMPARE(m_w->Status(), QString::fromStdString(stick + "/*.jpg"));
        QCOMPARE(m_w->form->flb1->List().Directory(), stick);
        m_w->DoubleClickRow(m_w->RowOf(QStringLiteral("sub")));

        // Data was the last folder on the root volume, so the choice returns there and not to the
        // root itself.
        drives->ChooseEntry(0);
        QCOMPARE(m_w->dirform->WorkingFolder(), m_w->Data());
        QCOMPARE(drives->currentIndex(), 0);
        drives->ChooseEntry(1);
        QCOMPARE(m_w->dirform->WorkingFolder(), stick + "/sub");
        // The changes are the stick, its sub, Data and sub again; each choice counts once although
        // it may move several steps down.
        QCOMPARE(m_changes->count(), 4);

        // Leaving the stick through the rows takes the selector along.
        m_w->DoubleClickRow(0);
        QCOMPARE(drives->currentIndex(), 0);
        QCOMPARE(drives->Drive(), std::string("/"));
    }

    void aVolumeThatCannotBeEnteredKeepsOnlyTheSelection() {
        TDriveComboBox* drives = m_w->dirform->dcb1;
        const Snapshot before(*m_w);
        drives->setFocus();
        // End picks the third entry, the folder that does not exist, by the keyboard path a user
        // would take.
        QTest::keyClick(drives, Qt::Key_End); // the user's choice of the last entry
        QCOMPARE(m_w->desktop.errorBoxes, QStringList{QStringLiteral("File not found.")});
        QCOMPARE(drives->currentIndex(), 2);
        QCOMPARE(drives->Drive(), m_w->dir / "gone");
        // The selector and its drive have moved to gone, which the snapshot leaves out; all that
        // it does hold must be as before.
        QVERIFY(Snapshot(*m_w) == before);

        // The same entry again does nothing; the working folder's volume brings the selector back.
        drives->ChooseEntry(2);
        // Still the one box from the first attempt: choosing the entry already selected does not
        // try the folder again.
        QCOMPARE(m_w->desktop.errorBoxes.size(), 1);
        drives->ChooseEntry(0);
        QCOMPARE(drives->currentIndex(), 0);
        // The working folder was Data throughout, so returning to its volume is no change and
        // gives no signal.
        QCOMPARE(m_changes->count(), 0);
        QVERIFY(Snapshot(*m_w) == before);
    }

    void theWindowStaysUsableDuringARunThatKeepsToItsFolder() {
        const std::string photos = m_w->Data() + "/Photos";
        // With a.jpg from the tree this makes three pictures, so the run still has work to do
        // after the folder changes.
        for (const char* name : {"b.jpg", "c.jpg"})
            testing_support::WriteJpeg(photos + "/" + name, 12, 10);
        m_w->DoubleClickRow(m_w->RowOf(QStringLiteral("Photos")));
        // Picked while the run lets events through before its first picture.
        bool pickedDuringRun = false;
        // Queued before the click, so it fires when the run first processes events. Recording
        // Running() there proves that the pick fell inside the run and not before or after it.
        QTimer::singleShot(0, this, [&] {
            pickedDuringRun = m_w->form->Running();
            m_w->DoubleClickRow(m_w->RowOf(QStringLiteral("2024")));
        });
        QTest::mouseClick(m_w->form->startb, Qt::LeftButton);
        // The click returns once the run is over, so the results can be checked without waiting.
        QVERIFY(pickedDuringRun);
        QVERIFY(m_w->desktop.errorBoxes.isEmpty());
        QCOMPARE(m_w->dirform->WorkingFolder(), photos + "/2024");
        QCOMPARE(m_w->Status(), QString::fromStdString(photos + "/2024/*.jpg"));
        // The output has to lie below the folder the run started in, although the working folder
        // changed before its first picture.
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            QVERIFY(testing_support::FileExists(photos + "/vysledek_obralec/" + name));
        QVERIFY(!testing_support::FileExists(photos + "/2024/vysledek_obralec"));
        // The folder opened at the end also belongs to the run's own folder, and it is opened
        // once.
        QCOMPARE(m_w->desktop.openedFolders,
                 QStringList{QString::fromStdString(photos + "/vysledek_obralec")});
    }

private:
    // Built by init for each test and released by cleanup, which drops the spy first.
    std::unique_ptr<Windows> m_w;
    std::unique_ptr<QSignalSpy> m_changes;
};

OBRALEC_GUI_TEST_MAIN(TestDirform)
#include "test_dirform.moc"
