// The About window: its link, Escape, Ctrl+A and the keys that do nothing.

#include "support/GuiSupport.h"
#include "support/RecordingDesktop.h"

#include "ui/BuildInfo.h"
#include "ui/Unit2.h"

#include <QAccessible>
#include <QLabel>
#include <QtTest>

// One recording desktop serves the whole class, while init and cleanup build and destroy a window
// around each test. A test can therefore compare the records with exact counts, and one that hides
// its window does not affect the next.
class TestAbout : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // The desktop outlives each window, so the calls recorded by the test before are dropped
        // here.
        m_desktop.Clear();
        m_form = std::make_unique<Toform>();
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    }
    void cleanup() { m_form.reset(); }

    void windowShowsTheAddressWithoutItsScheme() {
        QCOMPARE(m_form->windowTitle(), QStringLiteral("Domovská stránka"));
        QCOMPARE(m_form->size(), QSize(192, 58));
        QCOMPARE(m_form->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(m_form->font().pixelSize(), 11);
        FIND(label, QLabel, m_form.get(), "Label1");
        // An empty address would satisfy the next check together with an empty label, so it is
        // ruled out first.
        QVERIFY(!HomePageAddress().isEmpty());
        // The label has to be the tail of the address; comparing the end lets the test hold for
        // whatever address the build carries.
        QVERIFY(HomePageAddress().endsWith(label->text()));
        QVERIFY(!label->text().contains(QStringLiteral("://")));
        QCOMPARE(label->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(label->font().pixelSize(), 16);
        QVERIFY(label->font().underline());
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
    }

    // The address shows whole, underlined: the label holds the underline of the face that
    // stands in, and a grab of it has a blue line under the whole text.
    void addressShowsItsUnderline() {
        FIND(label, QLabel, m_form.get(), "Label1");
        const QFontMetrics metrics(label->font());
        // QFontMetrics measures the underline from the baseline, and the baseline lies ascent
        // pixels below the top. With an ascent of 15, an underline position of 2 and a line width
        // of 1, the label must be at least 18 pixels high or the line is cut off.
        QVERIFY(label->height() >= metrics.ascent() + metrics.underlinePos() + metrics.lineWidth());
        QVERIFY(label->height() >= metrics.height());
        QVERIFY(label->geometry().bottom() < m_form->height());
        const QImage image = label->grab().toImage();
        const int textWidth = metrics.horizontalAdvance(label->text());
        int underlineRows = 0;
        // Counting starts at the baseline, below the bodies of most letters. Descenders reach
        // these rows too, but they do not fill nearly a whole row as the underline does.
        for (int y = metrics.ascent(); y < image.height(); ++y) {
            int blue = 0;
            for (int x = 0; x < textWidth; ++x) {
                const QColor c = image.pixelColor(x, y);
                // The comparison yields 0 or 1, so the sum counts blue pixels; the margins let
                // slightly blended edge pixels count while the background does not.
                blue += c.blue() > 150 && c.red() < 120 && c.green() < 120;
            }
            // For a text 100 pixels wide, a row needs at least 91 blue pixels to count as
            // underline. The product comes before the division because 9 / 10 alone is 0 in
            // integers.
            underlineRows += blue > textWidth * 9 / 10;
        }
        QVERIFY2(underlineRows >= 1, "no underline under the address");
    }

    void addressWithoutScheme_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        // The slash at the end stays: the scheme and its separator are all that goes.
        QTest::newRow("https") << "https://obralec.example.org/"
                               << "obralec.example.org/";
        QTest::newRow("http") << "http://a.cz/x?y=1"
                              << "a.cz/x?y=1";
        // Without a scheme there is nothing to cut, so the text comes back unchanged.
        QTest::newRow("no scheme") << "www.a.cz"
                                   << "www.a.cz";
    }
    void addressWithoutScheme() {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(AddressWithoutScheme(address), shown);
    }

    void clickOnTheLinkOpensTheHomePageAndKeepsTheWindow() {
        FIND(label, QLabel, m_form.get(), "Label1");
        QTest::mouseClick(label, Qt::LeftButton);
        QCOMPARE(m_desktop.openedUrls, QStringList{HomePageAddress()});
        QVERIFY(m_form->isVisible());
        // The right button must add no second entry, so the size stays at the 1 left by the left
        // click.
        QTest::mouseClick(label, Qt::RightButton);
        QCOMPARE(m_desktop.openedUrls.size(), 1);
    }

    // Assistive technology finds a dialog with a link, whose press action opens the home page.
    void theWindowIsADialogAndTheAddressALink() {
        FIND(label, QLabel, m_form.get(), "Label1");
        QCOMPARE(QAccessible::queryAccessibleInterface(m_form.get())->role(), QAccessible::Dialog);
        QAccessibleInterface* link = QAccessible::queryAccessibleInterface(label);
        QCOMPARE(link->role(), QAccessible::Link);
        QCOMPARE(link->text(QAccessible::Name), label->text());
        QVERIFY(link->actionInterface());
        link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        // The press may take effect after doAction has returned, so the check polls and lets
        // events run instead of comparing once.
        QTRY_COMPARE(m_desktop.openedUrls, QStringList{HomePageAddress()});
    }

    void escapeHidesTheWindowAndItCanBeShownAgain() {
        QTest::keyClick(m_form.get(), Qt::Key_Escape);
        QVERIFY(!m_form->isVisible());
        // Escape hides the window without destroying it: the same object is shown again and its
        // label must still hold the address.
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        QCOMPARE(m_form->findChild<QLabel*>(QStringLiteral("Label1"))->text(),
                 AddressWithoutScheme(HomePageAddress()));
    }

    void ctrlAShowsTheCredit() {
        QTest::keyClick(m_form.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(m_desktop.infoMessages, QStringList{AuthorCredit()});
        // The character itself, however the platform spells the key.
        QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(1)));
        // With key code 0 and no modifier, the text is all that identifies this event. Character 1
        // is the control character that Ctrl+A stands for, so a second message shows that the
        // window answers to the character and not just to the key.
        QApplication::sendEvent(m_form.get(), &typed);
        QCOMPARE(m_desktop.infoMessages.size(), 2);
        QVERIFY(m_form->isVisible());
    }

    void otherKeysDoNothing() {
        // The list includes both halves of the shortcut, A without Ctrl and Ctrl with another
        // letter, and Return and Space, which often press a focused control.
        const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
            {Qt::Key_A, Qt::NoModifier},      {Qt::Key_B, Qt::ControlModifier},
            {Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Space, Qt::NoModifier},
            {Qt::Key_A, Qt::ShiftModifier},   {Qt::Key_F1, Qt::NoModifier},
        };
        for (const auto& [key, modifiers] : keys)
            QTest::keyClick(m_form.get(), key, modifiers);
        QVERIFY(m_form->isVisible());
        QVERIFY(m_desktop.infoMessages.isEmpty());
        QVERIFY(m_desktop.openedUrls.isEmpty());
        QVERIFY(m_desktop.errorBoxes.isEmpty());
    }

private:
    // Declared before the window, so it is in use before any window exists and is still there
    // while the last one is destroyed.
    RecordingDesktop m_desktop;
    std::unique_ptr<Toform> m_form;
};

OBRALEC_GUI_TEST_MAIN(TestAbout)
#include "test_about.moc"
