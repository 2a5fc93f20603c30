// The small widgets of the windows and the desktop seam: the status bar's click, the swatch,
// the hidden file list, the palette's system colours and the one place that shows errors: the
// application's event dispatch.

#include "support/GuiSupport.h"
#include "support/RecordingDesktop.h"
#include "support/TestSupport.h"

#include "platform/Errors.h"
#include "ui/Application.h"
#include "ui/FileListBox.h"
#include "widgets/AsEvent.h"
#include "widgets/ColorShape.h"
#include "widgets/StatusBar.h"
#include "widgets/SysColors.h"
#include "widgets/WindowFrame.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <stdexcept>

namespace {

// An object whose every posted or sent event runs handler, as a window's handler runs.
class HandlerObject : public QObject {
public:
    explicit HandlerObject(std::function<void()> handler) : m_handler(std::move(handler)) {}

protected:
    bool event(QEvent*) override {
        m_handler();
        return true;
    }

private:
    std::function<void()> m_handler;
};

void Dispatch(std::function<void()> handler) {
    HandlerObject receiver(std::move(handler));
    QEvent event(QEvent::User);
    QCoreApplication::sendEvent(&receiver, &event);
}

} // namespace

class WidgetsTest : public QObject {
    Q_OBJECT

private slots:
    void eventDispatchShowsErrorBoxText();
    void buttonHandlerErrorReachesErrorBox();
    void statusBarClick();
    void statusBarElidesLongTextInTheMiddle();
    void shapePaintsBrushColour();
    void shapeReportsEveryButton();
    void colorDialogRemembersConfirmedColour();
    void fileListBoxIsHiddenJpegList();
    void systemColoursFromPalette();
    void applicationIconAndDesktopName();
    void x11IsPreferredOnlyWhereOfferedAndNotChosen();
    void dockedGeometryWithOddFrames_data();
    void dockedGeometryWithOddFrames();
    void aFixedWindowTakesBackAMaximise();
};

// The icon comes from the program's own resources at every size the theme has, and the desktop
// file name is the entry's id.
void WidgetsTest::applicationIconAndDesktopName() {
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("cz.obralec.Obralec"));
    const QIcon icon = QGuiApplication::windowIcon();
    QVERIFY(!icon.isNull());
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)), QByteArray::number(size));
    const QImage image = icon.pixmap(48, 48).toImage();
    QCOMPARE(image.size(), QSize(48, 48));
    QVERIFY(image.pixelColor(40, 40).alpha() > 0);
    QWidget window;
    QCOMPARE(window.windowIcon().cacheKey(), icon.cacheKey());
}

// DISPLAY (as XWayland sets it) and no platform of the user's own: xcb; anything else is left
// as it was.
void WidgetsTest::x11IsPreferredOnlyWhereOfferedAndNotChosen() {
    const QByteArray display = qgetenv("DISPLAY"), platform = qgetenv("QT_QPA_PLATFORM");
    const bool hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
    const auto restore = qScopeGuard([&] {
        if (hadDisplay)
            qputenv("DISPLAY", display);
        else
            qunsetenv("DISPLAY");
        qputenv("QT_QPA_PLATFORM", platform);
    });
    struct Case {
        const char* display;  // nullptr: unset
        const char* platform; // nullptr: unset
        const char* expected; // nullptr: still unset
    };
    for (const Case& c : {Case{":0", nullptr, "xcb"}, Case{":0", "wayland", "wayland"},
                          Case{":0", "", ""}, Case{nullptr, nullptr, nullptr},
                          Case{"", nullptr, nullptr}, Case{nullptr, "offscreen", "offscreen"}}) {
        const auto set = [](const char* name, const char* value) {
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        };
        set("DISPLAY", c.display);
        set("QT_QPA_PLATFORM", c.platform);
        const bool chose = PreferX11WhereOffered();
        QCOMPARE(chose, !c.platform && c.expected);
        if (c.expected) {
            QVERIFY(qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
            QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray(c.expected));
        } else {
            QVERIFY(!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
        }
        // The program's own choice is not handed on to what it starts.
        if (chose) {
            ForgetX11Preference();
            QVERIFY(!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
        }
    }
}

// The working-directory window beside a main window whose frame is 354x278 at (100, 50) on a
// 1024x768 screen, with frames as window managers report them, right or not.
void WidgetsTest::dockedGeometryWithOddFrames_data() {
    QTest::addColumn<QRect>("mainFrame");
    QTest::addColumn<QMargins>("ownFrame");
    QTest::addColumn<QRect>("expected");
    const QRect main(100, 50, 354, 278);
    QTest::newRow("usual frames") << main << QMargins(1, 24, 1, 1) << QRect(464, 74, 210, 253);
    QTest::newRow("no frames at all")
        << QRect(100, 50, 352, 253) << QMargins() << QRect(463, 50, 210, 253);
    // The main window's extents missing while its own are there: under XWayland it came out
    // 25 pixels short, its list above the window.
    QTest::newRow("main window's frame missing")
        << QRect(100, 50, 352, 253) << QMargins(1, 24, 1, 1) << QRect(464, 74, 210, 253);
    QTest::newRow("a title far taller than the main window's")
        << main << QMargins(0, 122, 0, 0) << QRect(463, 172, 210, 253);
    QTest::newRow("negative extents")
        << main << QMargins(-5, -30, -5, -5) << QRect(463, 50, 210, 278);
    // Pushed inside the screen: the right edge, then the bottom.
    QTest::newRow("main window at the right edge")
        << QRect(800, 50, 354, 278) << QMargins(1, 24, 1, 1) << QRect(813, 74, 210, 253);
    QTest::newRow("a huge frame at the bottom")
        << QRect(100, 600, 354, 278) << QMargins(1, 24, 1, 300) << QRect(464, 215, 210, 253);
}

void WidgetsTest::dockedGeometryWithOddFrames() {
    QFETCH(QRect, mainFrame);
    QFETCH(QMargins, ownFrame);
    QFETCH(QRect, expected);
    const QRect screen(0, 0, 1024, 768);
    const QRect client = DockedClientGeometry(mainFrame, ownFrame, 210, 253, 363, screen);
    QCOMPARE(client, expected);
    QVERIFY(client.height() >= 253);
    QVERIFY(screen.contains(client));
}

// A maximise or full screen asked of the window (as Qt's own Wayland title bar asks it) is taken
// back: the window returns to its state and its fixed size, which it keeps.
void WidgetsTest::aFixedWindowTakesBackAMaximise() {
    for (const Qt::WindowState grown : {Qt::WindowMaximized, Qt::WindowFullScreen}) {
        QWidget window;
        window.setFixedSize(210, 120);
        KeepWindowSize(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.windowHandle()->setWindowStates(grown);
        QTRY_COMPARE(window.windowHandle()->windowStates(), Qt::WindowNoState);
        QTRY_COMPARE(window.size(), QSize(210, 120));
        QCOMPARE(window.maximumSize(), QSize(210, 120));
        QCOMPARE(window.windowHandle()->maximumSize(), QSize(210, 120));
    }
}

void WidgetsTest::eventDispatchShowsErrorBoxText() {
    RecordingDesktop desktop;
    QSignalSpy failed(qobject_cast<TApplication*>(qApp), &TApplication::errorBoxClosed);
    bool after = false;
    Dispatch([] { throw EInOutError(2); });
    Dispatch([] { throw EStringListError("List index out of bounds (3)"); });
    Dispatch([] { throw EConvertError("'abc' is not a valid integer value"); });
    Dispatch([&] { after = true; });
    QVERIFY(after);
    QCOMPARE(failed.count(), 3);
    QCOMPARE(desktop.errorBoxes,
             (QStringList{QStringLiteral("File not found."),
                          QStringLiteral("List index out of bounds (3)"),
                          QStringLiteral("'abc' is not a valid integer value.")}));

    // A handler that fails while an error box waits: two boxes, and the end of the last one.
    desktop.Clear();
    desktop.onErrorBox = [](const QString& text) {
        if (text == QStringLiteral("File not found."))
            Dispatch([] { throw EInOutError(3); });
    };
    Dispatch([] { throw EInOutError(2); });
    desktop.onErrorBox = nullptr;
    QCOMPARE(failed.count(), 4);
    QCOMPARE(desktop.errorBoxes,
             (QStringList{QStringLiteral("File not found."), QStringLiteral("Invalid filename.")}));
}

// A real click and a Space on a button whose handler, connected as the windows connect theirs,
// throws: the box shows the text, the handler ends where it threw, and the button and the
// program go on answering.
void WidgetsTest::buttonHandlerErrorReachesErrorBox() {
    struct Handler {
        int clicks = 0;
        bool pastThrow = false;
        void Click() {
            ++clicks;
            if (clicks > 0)
                throw EInOutError(5);
            pastThrow = true;
        }
    } handler;
    RecordingDesktop desktop;
    QPushButton button(QStringLiteral("start"));
    QObject::connect(&button, &QPushButton::clicked, &button, AsEvent(&handler, &Handler::Click));
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::keyClick(&button, Qt::Key_Space);
    QCOMPARE(handler.clicks, 2);
    QVERIFY(!handler.pastThrow);
    QCOMPARE(desktop.errorBoxes, (QStringList{QStringLiteral("File access denied."),
                                              QStringLiteral("File access denied.")}));
    QVERIFY(!button.isDown());
}

void WidgetsTest::statusBarClick() {
    TStatusBar bar;
    bar.resize(200, 19);
    bar.SetSimpleText(QStringLiteral("/data/*.jpg"));
    QCOMPARE(bar.SimpleText(), QStringLiteral("/data/*.jpg"));
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy clicked(&bar, &TStatusBar::clicked);
    QTest::mouseClick(&bar, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QTest::mouseClick(&bar, Qt::RightButton);
    // Pressed inside, released outside: no click.
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(500, 5));
    QCOMPARE(clicked.count(), 1);
}

// At the main window's width: a short path whole and without a tooltip of the panel; a long
// one keeps its start and its folder's name, loses its middle and has the whole text as the
// panel's tooltip; a narrower or wider bar follows; the bar's own tooltip stays.
void WidgetsTest::statusBarElidesLongTextInTheMiddle() {
    QWidget window;
    window.resize(352, 40);
    auto* bar = new TStatusBar(&window);
    bar->setGeometry(0, 21, 352, 19);
    bar->setToolTip(QStringLiteral("Vybrat umístění obrázků"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* panel = bar->findChild<QLabel*>(QStringLiteral("SimplePanel"));
    QVERIFY(panel);

    const QString prefix = QStringLiteral("Vybrat umístění-> ");
    const QString shortText = prefix + QStringLiteral("/data/*.jpg");
    bar->SetSimpleText(shortText);
    QCOMPARE(bar->ShownText(), shortText);
    QCOMPARE(panel->toolTip(), QString());

    const QString longText =
        prefix + QStringLiteral("/home/uživatel/Obrázky/Dovolená 2024/Chorvatsko/"
                                "Fotoaparát Nikon/neroztříděné/Dubrovník/*.jpg");
    for (const int width : {352, 250}) {
        bar->resize(width, 19);
        bar->SetSimpleText(longText);
        const QString shown = bar->ShownText();
        QVERIFY2(shown.startsWith(QStringLiteral("Vybrat umístění-> /h")), qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral("/Dubrovník/*.jpg")), qPrintable(shown));
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        QVERIFY(panel->fontMetrics().horizontalAdvance(shown) <= panel->contentsRect().width());
        QCOMPARE(bar->SimpleText(), longText);
        QCOMPARE(panel->toolTip(), longText);
    }
    // Made wide enough again, the whole text comes back and the tooltip goes.
    bar->resize(2000, 19);
    QCOMPARE(bar->ShownText(), longText);
    QCOMPARE(panel->toolTip(), QString());
    // A text without a folder to keep is cut in its middle.
    bar->resize(120, 19);
    const QString noPath = QString(60, u'x') + QString(60, u'y');
    bar->SetSimpleText(noPath);
    QVERIFY(bar->ShownText().startsWith(u'x'));
    QVERIFY(bar->ShownText().endsWith(u'y'));
    QCOMPARE(bar->toolTip(), QStringLiteral("Vybrat umístění obrázků"));
}

void WidgetsTest::shapePaintsBrushColour() {
    TShape shape;
    shape.resize(41, 25);
    shape.SetBrushColor(0x00336699); // red 0x99, green 0x66, blue 0x33
    const QImage image = shape.grab().toImage();
    QCOMPARE(image.pixelColor(20, 12), QColor(0x99, 0x66, 0x33));
    QCOMPARE(image.pixelColor(0, 0), QColor(Qt::black));
}

void WidgetsTest::shapeReportsEveryButton() {
    TShape shape;
    shape.resize(41, 25);
    shape.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shape));
    QSignalSpy down(&shape, &TShape::mouseDown);
    QTest::mousePress(&shape, Qt::LeftButton);
    QTest::mouseRelease(&shape, Qt::LeftButton);
    QTest::mousePress(&shape, Qt::RightButton);
    QTest::mouseRelease(&shape, Qt::RightButton);
    QCOMPARE(down.count(), 2);
}

void WidgetsTest::colorDialogRemembersConfirmedColour() {
    RecordingDesktop desktop;
    TColorDialog dialog;
    desktop.colorAnswers = {clRed, std::nullopt, clBlue};
    QVERIFY(dialog.Execute());
    QVERIFY(!dialog.Execute());
    QCOMPARE(dialog.Color(), clRed);
    QVERIFY(dialog.Execute());
    QCOMPARE(desktop.colorRequests, (std::vector<TColor>{clWhite, clRed, clRed}));
    QCOMPARE(dialog.Color(), clBlue);
}

void WidgetsTest::fileListBoxIsHiddenJpegList() {
    QWidget parent;
    auto* box = new TFileListBox("/", &parent);
    parent.show();
    QCOMPARE(box->objectName(), QStringLiteral("flb1"));
    QVERIFY(!box->isVisible());
    QCOMPARE(box->List().Mask(), std::string("*.jpg"));
    QCOMPARE(box->List().Directory(), std::string("/"));
    QVERIFY(!box->List().Built());
}

void WidgetsTest::systemColoursFromPalette() {
    const testing_support::ScopedSysColorResolver resolver({});
    const auto restorePalette = qScopeGuard([] { QApplication::setPalette(QPalette()); });
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Active, QPalette::Window, QColor(1, 2, 3));
    palette.setColor(QPalette::Active, QPalette::Base, QColor(4, 5, 6));
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(7, 8, 9));
    palette.setColor(QPalette::Active, QPalette::Text, QColor(10, 11, 12));
    QApplication::setPalette(palette);
    InstallPaletteSysColors();

    struct Case {
        int index;
        TRgb rgb;
    };
    const Case cases[] = {
        {15, {1, 2, 3}},   // COLOR_BTNFACE
        {5, {4, 5, 6}},    // COLOR_WINDOW
        {13, {7, 8, 9}},   // COLOR_HIGHLIGHT
        {8, {10, 11, 12}}, // COLOR_WINDOWTEXT
        {25, {0, 0, 0}},   // no such colour
        {200, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        QVERIFY2(ColorToRgb(static_cast<TColor>(0xFF000000u | static_cast<unsigned>(c.index))) ==
                     c.rgb,
                 QByteArray::number(c.index));
    }
    QCOMPARE(PaletteSysColor(15), static_cast<TColor>(0x00030201));
    // Plain colours do not go through the palette.
    QVERIFY((ColorToRgb(0x00030201) == TRgb{1, 2, 3}));
    for (int index = 0; index <= 30; ++index)
        QCOMPARE(SysColorRole(index).has_value(), index != 25);
}

OBRALEC_GUI_TEST_MAIN(WidgetsTest)
#include "test_widgets.moc"
