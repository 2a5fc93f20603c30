#include "ui/dirformunit.h"

#include "ui/FileList.h"
#include "ui/FileListBox.h"
#include "ui/Unit1.h"
#include "widgets/AccessibleRole.h"
#include "widgets/DirectoryListBox.h"
#include "widgets/DriveComboBox.h"
#include "widgets/FormLook.h"
#include "widgets/StatusBar.h"
#include "widgets/WindowFrame.h"

#include <QMoveEvent>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

constexpr int kClientWidth = 210;
constexpr int kClientHeight = 256;
constexpr int kListHeight = 216;
// The main window's client area is 352 pixels wide; this puts the window just right of it.
constexpr int kDockOffset = 363;
// Dockings again after one activation, when the frame did not land where it should: a window
// manager that keeps moving it is not fought for ever.
constexpr int kMaxRedocks = 6;

} // namespace

Tdirform::Tdirform(TForm1& form1, QWidget* parent)
    : QWidget(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_form1(form1) {
    setObjectName(QStringLiteral("dirform"));
    setWindowTitle(QStringLiteral("pracovní adresář"));
    // Its close box only hides it; the main window alone ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    SetAccessibleRole(*this, QAccessible::Window);
    KeepWindowSize(*this);
    setFont(FormFont(11));

    dlb1 = new TDirectoryListBox(this);
    dlb1->setObjectName(QStringLiteral("dlb1"));
    dlb1->setGeometry(0, kClientHeight - kListHeight, kClientWidth, kListHeight);
    // The main window's file list follows every change of folder.
    dlb1->SetFolderFollower(
        [this](const std::string& folder) { m_form1.flb1->List().SetDirectory(folder); });
    dcb1 = new TDriveComboBox(this);
    dcb1->setObjectName(QStringLiteral("dcb1"));
    dcb1->setGeometry(40, 8, 121, 19);
    dcb1->SetDirList(dlb1);
    dlb1->setAccessibleName(QStringLiteral("Složky"));
    // A combo box's accessible name is its selected entry; what it is for goes in its description.
    dcb1->setAccessibleName(QStringLiteral("Jednotka"));
    dcb1->setAccessibleDescription(QStringLiteral("Jednotka"));
    setTabOrder(dlb1, dcb1);
    dlb1->setFocus(Qt::OtherFocusReason);
    setFixedSize(kClientWidth, kClientHeight);
    move(203, 428);

    connect(dlb1, &TDirectoryListBox::changed, this, &Tdirform::dlb1Change);
    new TActivationWatch(this, [this] { FormActivate(); });
}

std::string Tdirform::WorkingFolder() const {
    return dlb1->Directory();
}

void Tdirform::ChooseFolder(const std::string& folder) {
    dlb1->SetDirectory(folder);
}

void Tdirform::FormActivate() {
    m_redocks = 0;
    Dock();
}

void Tdirform::Dock() {
    // A maximise that the title bar asked for is being taken back: the size the compositor gives
    // meanwhile is not fought.
    if (WindowGrown(*this))
        return;
    const QRect main = WindowFrameGeometry(m_form1);
    // Placed by its client area: window managers disagree on whether a moved window's position
    // includes the frame, and a just-mapped window would otherwise have its frame counted twice.
    // Never shorter than the main window's own client area, whatever frames are reported.
    const QMargins margins = WindowFrameMargins(*this);
    std::optional<QRect> available;
    if (const QScreen* screen = m_form1.screen())
        available = screen->availableGeometry();
    const QRect client =
        DockedClientGeometry(main, margins, width(), m_form1.height(), kDockOffset, available);
    setFixedHeight(client.height());
    setGeometry(client);
    m_dockedFrame = margins;
    m_dockedMainSize = main.size();
    m_wantedFrame = client.marginsAdded(margins);
    // The window manager may tell of the frames it adds only a little later, without a move
    // that the check below sees in time: look again a few times whether the frame is where it
    // should be.
    for (const int ms : {50, 200, 600, 1500})
        QTimer::singleShot(ms, this, [this] {
            if (isVisible() && m_redocks < kMaxRedocks &&
                WindowFrameGeometry(*this) != m_wantedFrame) {
                ++m_redocks;
                Dock();
            } else {
                DockAgainIfFramesChanged();
            }
        });
}

void Tdirform::dlb1Change() {
    m_form1.StatusBar1->SetSimpleText(QString::fromStdString(WorkingFolder()) +
                                      QStringLiteral("/*.jpg"));
}

void Tdirform::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Opening the window makes it the active one, which docks it beside the main window.
    if (!event->spontaneous())
        ActivateWhereAllowed(*this);
}

void Tdirform::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    DockAgainIfFramesChanged();
}

void Tdirform::DockAgainIfFramesChanged() {
    // A window manager that adds the frame only after the window was placed (or the main
    // window's) moves it by the frame's size: the place is worked out again with the frames as
    // they are now. A move by the user leaves the frames as they were.
    if (isVisible() && m_dockedFrame &&
        (*m_dockedFrame != WindowFrameMargins(*this) ||
         m_dockedMainSize != WindowFrameGeometry(m_form1).size()))
        Dock();
}

void Tdirform::resizeEvent(QResizeEvent* event) {
    // The list keeps its height along the bottom edge, whatever height the docking gives.
    dlb1->setGeometry(0, height() - kListHeight, width(), kListHeight);
    QWidget::resizeEvent(event);
}
