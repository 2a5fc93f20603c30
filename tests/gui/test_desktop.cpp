// The real desktop's modal windows: the error box, the informational message and the colour
// dialog, each answered by the test as soon as it is up.

#include "support/GuiSupport.h"

#include "widgets/Desktop.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Runs answer on the modal window of type T once it is up; closes it anyway if answer leaves
// it open, so a failing check never leaves the test waiting.
template <typename T> void WhenModalUp(std::function<void(T&)> answer) {
    QTimer::singleShot(0, [answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* window = qobject_cast<T*>(modal))
            answer(*window);
        if (QWidget* still = QApplication::activeModalWidget())
            still->close();
    });
}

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
    const auto buttons = box.buttons();
    for (const QAbstractButton* button : buttons)
        seen.buttons << button->text();
    const QPoint middle = QGuiApplication::primaryScreen()->availableGeometry().center();
    seen.centred = (box.frameGeometry().center() - middle).manhattanLength() <= 2;
    return seen;
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setApplicationName(QStringLiteral("obralec")); }
    // The informational dialog answers Enter and Escape; the error box has its icon.
    void boxes_data();
    void boxes();
    void colorDialog();
};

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
    WhenModalUp<QMessageBox>([&](QMessageBox& box) {
        seen = Inspect(box);
        QTest::keyClick(&box, Qt::Key(key));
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
    QCOMPARE(Desktop().PickColor(clRed), std::optional<TColor>(0x00332211));
    QCOMPARE(opened, QColor(Qt::red));

    WhenModalUp<QColorDialog>([](QColorDialog& dialog) { dialog.reject(); });
    QCOMPARE(Desktop().PickColor(clWhite), std::optional<TColor>());
}

OBRALEC_GUI_TEST_MAIN(DesktopTest)
#include "test_desktop.moc"
