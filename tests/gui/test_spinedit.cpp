// The quality box: its reading rule, clamping when a value is put in, by the arrows and when the
// focus leaves, and the key filter.

#include "support/GuiSupport.h"
#include "support/RecordingDesktop.h"

#include "widgets/SpinEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QtTest>
#include <QVBoxLayout>

namespace {

// The box and a second control to move the focus to, in a shown window.
struct SpinWindow {
    // The layout is built on the window, so adding the controls makes them its children and the
    // window deletes them; the raw pointers below need no delete.
    SpinWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(spin);
        layout->addWidget(other);
        // The range goes in before the value, since putting a value in clamps it to the range.
        spin->SetRange(1, 100);
        spin->SetValue(85);
        window.show();
    }

    // Returns false on a timeout. A control gets the keyboard focus only in an active window, and
    // focus given to the box ends up in its inner editor, so that is what the wait looks at.
    bool FocusBox() {
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        spin->setFocus();
        return QTest::qWaitFor([&] { return spin->Editor()->hasFocus(); });
    }

    // Replaces the whole text by real key presses, which pass through the key filter as SetText
    // does not. An empty text sends no key and leaves the old text selected.
    void Type(const QString& text) {
        spin->Editor()->selectAll();
        QTest::keyClicks(spin->Editor(), text);
    }

    bool LeaveBox() {
        other->setFocus();
        return QTest::qWaitFor([&] { return other->hasFocus(); });
    }

    // Declared first, so it is destroyed last and still stands while the window and its controls
    // go.
    RecordingDesktop desktop;
    QWidget window;
    TSpinEdit* spin = new TSpinEdit;
    QLineEdit* other = new QLineEdit;
};

} // namespace

class SpinEditTest : public QObject {
    Q_OBJECT

private slots:
    void valueReadsTextUnclamped_data();
    void valueReadsTextUnclamped();
    void valuePutInIsClamped();
    void leavingClampsNumbersOnly_data();
    void leavingClampsNumbersOnly();
    void anotherWindowTakingTheFocusIsNoExit();
    void arrowsStepWithinRange();
    void keyFilter();
    void pasteIsNotFiltered();
};

// Text that does not read as a whole number gives 1, the minimum set in the test; a number outside
// the range comes back as it is.
void SpinEditTest::valueReadsTextUnclamped_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("in range") << "42" << 42;
    QTest::newRow("above") << "500" << 500;
    QTest::newRow("below") << "-3" << -3;
    // The dollar sign marks base 16: 3 * 16 + 2 = 50.
    QTest::newRow("hexadecimal") << "$32" << 50;
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("sign alone") << "-" << 1;
    // The whole text has to be a number; the leading 12 is not picked out.
    QTest::newRow("trailing space") << "12 " << 1;
    QTest::newRow("decimal") << "8,5" << 1;
}

// The box is never shown or focused here, so nothing triggers the clamping. The text is compared
// after Value() to show that reading does not rewrite it.
void SpinEditTest::valueReadsTextUnclamped() {
    QFETCH(QString, text);
    QFETCH(int, value);
    TSpinEdit spin;
    spin.SetRange(1, 100);
    spin.SetText(text);
    QCOMPARE(spin.Value(), value);
    QCOMPARE(spin.Text(), text);
}

void SpinEditTest::valuePutInIsClamped() {
    TSpinEdit spin;
    spin.SetRange(1, 100);
    const std::pair<int, QString> table[] = {
        {0, "1"}, {250, "100"}, {85, "85"}, {INT32_MIN, "1"}, {INT32_MAX, "100"}};
    for (const auto& [in, shown] : table) {
        spin.SetValue(in);
        QCOMPARE(spin.Text(), shown);
    }
}

void SpinEditTest::leavingClampsNumbersOnly_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("value");
    QTest::newRow("above") << "500"
                           << "100" << 100;
    QTest::newRow("below") << "-5"
                           << "1" << 1;
    // A number within the range keeps its spelling; it is not rewritten as "7".
    QTest::newRow("in range") << "+7"
                              << "+7" << 7;
    QTest::newRow("empty") << ""
                           << "" << 1;
    // Every character passes the key filter, yet the whole is no number: the text stays and the
    // value reads as the minimum.
    QTest::newRow("not a number") << "5-"
                                  << "5-" << 1;
}

void SpinEditTest::leavingClampsNumbersOnly() {
    QFETCH(QString, typed);
    QFETCH(QString, after);
    QFETCH(int, value);
    SpinWindow w;
    QVERIFY(w.FocusBox());
    w.Type(typed);
    // Typing nothing leaves the initial 85 selected, so Delete is what empties the box.
    if (typed.isEmpty())
        QTest::keyClick(w.spin->Editor(), Qt::Key_Delete);
    // Still unclamped here, which ties the change checked below to leaving the box.
    QCOMPARE(w.spin->Text(), typed);
    QVERIFY(w.LeaveBox());
    QCOMPARE(w.spin->Text(), after);
    QCOMPARE(w.spin->Value(), value);
    QCOMPARE(w.desktop.beeps, 0);
}

// The editor loses the focus here too, but because its window is no longer active, and 500 must
// survive that.
void SpinEditTest::anotherWindowTakingTheFocusIsNoExit() {
    SpinWindow w;
    QVERIFY(w.FocusBox());
    w.Type(QStringLiteral("500"));
    QWidget otherWindow;
    otherWindow.show();
    otherWindow.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&otherWindow));
    QCOMPARE(w.spin->Text(), QStringLiteral("500"));
    QCOMPARE(w.spin->Value(), 500);

    // Back in its window, moving to another control is the exit.
    w.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    // The window gives the focus back to the editor by itself; without this wait LeaveBox might
    // have no focus to take from the box.
    QTRY_VERIFY(w.spin->Editor()->hasFocus());
    QVERIFY(w.LeaveBox());
    QCOMPARE(w.spin->Text(), QStringLiteral("100"));
}

void SpinEditTest::arrowsStepWithinRange() {
    SpinWindow w;
    QVERIFY(w.FocusBox());
    w.spin->SetValue(99);
    QTest::keyClick(w.spin->Editor(), Qt::Key_Up);
    QCOMPARE(w.spin->Text(), QStringLiteral("100"));
    QTest::keyClick(w.spin->Editor(), Qt::Key_Up);
    QCOMPARE(w.spin->Text(), QStringLiteral("100"));
    QTest::keyClick(w.spin->Editor(), Qt::Key_Down);
    QCOMPARE(w.spin->Text(), QStringLiteral("99"));

    // The buttons follow the same rule as the keys: 2, 1, 1, then 2 again, so a press at the limit
    // is not remembered.
    w.spin->SetValue(2);
    QTest::mouseClick(w.spin->DownButton(), Qt::LeftButton);
    QCOMPARE(w.spin->Text(), QStringLiteral("1"));
    QTest::mouseClick(w.spin->DownButton(), Qt::LeftButton);
    QCOMPARE(w.spin->Text(), QStringLiteral("1"));
    QTest::mouseClick(w.spin->UpButton(), Qt::LeftButton);
    QCOMPARE(w.spin->Text(), QStringLiteral("2"));

    // The step starts from the value as read and is then clamped: no number counts as the
    // minimum, and 500 - 1 still lands on the maximum.
    w.spin->SetText(QStringLiteral("x"));
    // SetText is used because typing "x" would be refused. It reads as 1, so Up gives 1 + 1 = 2.
    QTest::keyClick(w.spin->Editor(), Qt::Key_Up);
    QCOMPARE(w.spin->Text(), QStringLiteral("2"));
    w.spin->SetText(QStringLiteral("500"));
    QTest::keyClick(w.spin->Editor(), Qt::Key_Down);
    QCOMPARE(w.spin->Text(), QStringLiteral("100"));
}

void SpinEditTest::keyFilter() {
    SpinWindow w;
    QVERIFY(w.FocusBox());
    // The decimal point is taken from the current locale, so the test holds whether that is a
    // comma or a dot.
    w.Type(QStringLiteral("+-09") + QLocale().decimalPoint());
    QCOMPARE(w.spin->Text(), QStringLiteral("+-09") + QLocale().decimalPoint());
    QCOMPARE(w.desktop.beeps, 0);

    // Editing and cursor keys are not refused: Backspace removes the decimal point and Left
    // changes no text, both without a beep.
    QTest::keyClick(w.spin->Editor(), Qt::Key_Backspace);
    QTest::keyClick(w.spin->Editor(), Qt::Key_Left);
    QCOMPARE(w.spin->Text(), QStringLiteral("+-09"));
    QCOMPARE(w.desktop.beeps, 0);

    struct Refused {
        Qt::Key key;
        const char* text;
    };
    const Refused refused[] = {{Qt::Key_A, "a"},
                               {Qt::Key_Space, " "},
                               {Qt::Key_Return, "\r"},
                               {Qt::Key_Enter, "\r"},
                               {Qt::Key_X, "x"}};
    int beeps = 0;
    for (const Refused& r : refused) {
        QTest::keyClick(w.spin->Editor(), r.key);
        QCOMPARE(w.spin->Text(), QStringLiteral("+-09"));
        // One beep for each refused key, so the total goes 1, 2, 3, 4, 5.
        QCOMPARE(w.desktop.beeps, ++beeps);
    }
}

// Pasted text gets in without a beep even though "a" typed as a key is refused. As it is no
// number, it reads as 1 and stays unchanged on leaving.
void SpinEditTest::pasteIsNotFiltered() {
    SpinWindow w;
    QVERIFY(w.FocusBox());
    QApplication::clipboard()->setText(QStringLiteral("abc"));
    w.spin->Editor()->selectAll();
    QTest::keyClick(w.spin->Editor(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(w.spin->Text(), QStringLiteral("abc"));
    QCOMPARE(w.desktop.beeps, 0);
    QCOMPARE(w.spin->Value(), 1);
    QVERIFY(w.LeaveBox());
    QCOMPARE(w.spin->Text(), QStringLiteral("abc"));
}

OBRALEC_GUI_TEST_MAIN(SpinEditTest)
#include "test_spinedit.moc"
