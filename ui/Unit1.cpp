#include "ui/Unit1.h"

#include "batch/ImageSetup.h"
#include "batch/ProcessFolder.h"
#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "ui/Application.h"
#include "ui/FileListBox.h"
#include "widgets/AccessibleRole.h"
#include "widgets/AsEvent.h"
#include "widgets/Desktop.h"
#include "widgets/FormLook.h"
#include "widgets/SpinEdit.h"
#include "widgets/StatusBar.h"
#include "widgets/WindowFrame.h"

#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QUrl>

#include <optional>
#include <utility>

namespace {

constexpr int kClientWidth = 352;
constexpr int kClientHeight = 253;
constexpr int kStatusBarHeight = 19;
constexpr int kProgressBarHeight = 16;

const QString kNoPicturesMessage = QStringLiteral(
    "Ve vybraném umístění nejsou žádné obrázky. Vyberte prosím jiné kliknutím na spodní pruh "
    "s cestou.");

template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int top) {
    auto* button = Place(new QPushButton(caption, parent), name, 5, top, 75, 25);
    button->setCursor(Qt::PointingHandCursor);
    // A focused button answers Enter, as the size edit's Enter-to-start relies on.
    button->setAutoDefault(true);
    return button;
}

// Labels size themselves to their caption, so a larger substitute font does not cut them.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int left, int top,
                  int width, int height) {
    auto* label = Place(new QLabel(caption, parent), name, left, top, width, height);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QSize needed = label->sizeHint();
    label->resize(std::max(width, needed.width()), std::max(height, needed.height()));
    return label;
}

// The folder a drag carries: one local URL that names a folder; anything else is not one.
std::optional<std::string> DraggedFolder(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return std::nullopt;
    const QUrl& url = data->urls().front();
    if (!url.isLocalFile())
        return std::nullopt;
    const QFileInfo info(url.toLocalFile());
    if (!info.isDir())
        return std::nullopt;
    return QFile::encodeName(info.absoluteFilePath()).toStdString();
}

} // namespace

// The batch's view of the window: every input read from its control at the moment of asking.
class TForm1::Host : public IBatchHost {
public:
    explicit Host(TForm1& form) : m_form(form) {}

    // The run starts in its working folder, which the list's names are relative to.
    std::string WorkingFolder() override {
        SetCurrentDir(m_form.WorkingFolder());
        return GetCurrentDir();
    }
    TDecodeOptions DecodeOptions() override {
        TDecodeOptions options;
        options.screenDepth = TApplication::ScreenDepth();
        return options;
    }
    int FileCount() override { return m_form.flb1->List().Count(); }
    std::string FileItem(int index) override { return m_form.flb1->List().Item(index); }
    std::string SizeText() override { return m_form.velikostedit->text().toStdString(); }
    bool SquareOption() override { return m_form.nevkladatchb->isChecked(); }
    TColor BackgroundColor() override { return m_form.Shape1->BrushColor(); }
    int32_t Quality() override { return m_form.kompresespinedit->Value(); }
    bool CancelRequested() override { return m_form.zrusitchb->isChecked(); }
    void ClearCancelRequest() override { m_form.zrusitchb->setChecked(false); }
    void SetProgressMax(int max) override { m_form.pb1->setMaximum(max); }
    void SetProgressPosition(int position) override { m_form.pb1->setValue(position); }
    void ProcessPendingEvents() override {
        m_form.TakeDeferredClose();
        // The input held back while a picture converted is handed on only once the event loop
        // is woken (the X11 platform looks at its queue when woken, not at every pass).
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->wakeUp();
        QCoreApplication::processEvents();
    }
    // The windows repaint and the window manager's pings are answered while a picture is
    // converted; user input waits in the queue for the next ProcessPendingEvents.
    void AwaitConversion(IConversionWait& wait) override {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher) {
            IBatchHost::AwaitConversion(wait);
            return;
        }
        wait.SetWakeUp([dispatcher] { dispatcher->wakeUp(); });
        m_form.m_converting = true;
        while (!wait.Done())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                            QEventLoop::WaitForMoreEvents);
        m_form.m_converting = false;
        wait.SetWakeUp({});
    }
    // The picture is named in the error box, unless the typed size was at fault (which the size
    // text is, whichever picture it is read for); the run stops there as it always did.
    bool PictureFailed(const std::string& name, const std::exception& error) override {
        if (!dynamic_cast<const EConvertError*>(&error))
            m_failedPicture = name;
        return false;
    }
    // The picture whose error ended the run, taken once; empty when none did.
    std::string TakeFailedPicture() { return std::exchange(m_failedPicture, std::string()); }
    bool OpenResultOption() override { return m_form.otevritvexchb->isChecked(); }
    void OpenFolder(const std::string& path) override {
        Desktop().OpenFolder(QString::fromStdString(path));
    }

private:
    TForm1& m_form;
    std::string m_failedPicture;
};

TForm1::TForm1(QWidget* parent) : TForm1(ImageSetupPath(), parent) {}

TForm1::TForm1(std::string setupPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_setupPath(std::move(setupPath)), m_startFolder(GetCurrentDir()),
      m_host(std::make_unique<Host>(*this)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("program pro hromadnou úpravu obrázků"));
    setFixedSize(kClientWidth, kClientHeight);
    setFont(FormFont(11));
    CreateControls();
    ConnectHandlers();
    RunAsEvent([this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
    startb = MakeButton(this, "startb", QStringLiteral("start"), 5);
    zrusitb = MakeButton(this, "zrusitb", QStringLiteral("zrušit"), 40);
    zrusitb->setEnabled(false);

    zrusitchb = Place(new QCheckBox(QStringLiteral("zrusitchb"), this), "zrusitchb", 5, 95, 97, 17);
    zrusitchb->hide();
    nevkladatchb = Place(new QCheckBox(QStringLiteral("čtverec s pozadím"), this), "nevkladatchb",
                         5, 135, 129, 17);
    otevritvexchb = Place(new QCheckBox(QStringLiteral("Otevřít výsledek v exploreru"), this),
                          "otevritvexchb", 5, 155, 161, 17);
    otevritvexchb->setChecked(kDefaultOpenResult);

    closeb = MakeButton(this, "closeb", QStringLiteral("zavřít"), 185);
    closeb->hide();

    olabel = MakeLabel(this, "olabel", QStringLiteral("O programu"), 190, 5, 55, 13);
    StyleAsLink(olabel);

    Bevel1 = Place(new QFrame(this), "Bevel1", 190, 25, 100, 2);
    Bevel1->setFrameStyle(QFrame::HLine | QFrame::Sunken);

    velikostedit =
        Place(new QLineEdit(QString::number(kDefaultSize), this), "velikostedit", 190, 55, 81, 21);
    // The edit's label sits above it, three pixels apart.
    velikosteditLabel = MakeLabel(this, "velikosteditLabel",
                                  QStringLiteral("Velikost obrázku (max x,y):"), 190, 39, 125, 13);
    velikosteditLabel->setBuddy(velikostedit);

    Label1 = MakeLabel(this, "Label1", QStringLiteral("Barva pozadí plátna:"), 190, 84, 98, 13);
    Shape1 = Place(new TShape(this), "Shape1", 190, 104, 41, 25);
    Shape1->setCursor(Qt::PointingHandCursor);
    Shape1->SetBrushColor(kDefaultBackground);

    flb1 = new TFileListBox(m_startFolder, this);
    flb1->setGeometry(295, 105, 57, 41);

    Label2 = MakeLabel(this, "Label2", QStringLiteral("Jpeg komprese:"), 190, 134, 75, 13);
    kompresespinedit = Place(new TSpinEdit(this), "kompresespinedit", 190, 154, 73, 22);
    kompresespinedit->SetRange(1, 100);
    kompresespinedit->SetValue(kDefaultQuality);

    StatusBar1 = Place(new TStatusBar(this), "StatusBar1", 0, kClientHeight - kStatusBarHeight,
                       kClientWidth, kStatusBarHeight);
    StatusBar1->setCursor(Qt::PointingHandCursor);
    StatusBar1->setToolTip(QStringLiteral("Vybrat umístění obrázků"));

    pb1 = Place(new QProgressBar(this), "pb1", 0,
                kClientHeight - kStatusBarHeight - kProgressBarHeight, kClientWidth,
                kProgressBarHeight);
    pb1->setRange(0, 100);
    pb1->setValue(0);
    pb1->setTextVisible(false);

    // What assistive technology reads for each control whose caption does not say it already.
    velikostedit->setAccessibleName(velikosteditLabel->text());
    kompresespinedit->setAccessibleName(QStringLiteral("Jpeg komprese"));
    kompresespinedit->Editor()->setAccessibleName(QStringLiteral("Jpeg komprese"));
    kompresespinedit->UpButton()->setAccessibleName(QStringLiteral("Jpeg komprese: zvýšit"));
    kompresespinedit->DownButton()->setAccessibleName(QStringLiteral("Jpeg komprese: snížit"));
    Shape1->setAccessibleName(QStringLiteral("Barva pozadí plátna"));
    Shape1->setAccessibleDescription(QStringLiteral("Ctrl+B"));
    pb1->setAccessibleName(QStringLiteral("Průběh"));
    flb1->setAccessibleName(QStringLiteral("Obrázky"));
    StatusBar1->setAccessibleName(StatusBar1->toolTip());
    olabel->setAccessibleDescription(QStringLiteral("F1"));
    SetAccessibleRole(*olabel, QAccessible::Link,
                      [this] { RunAsEvent([this] { olabelClick(); }); });
    SetAccessibleRole(*this, QAccessible::Window);
    KeepWindowSize(*this);
    // The line under "O programu" is drawn for looks; the quality field with its arrows is one
    // spin box; the hidden file list is a list.
    SetAccessibleRole(*Bevel1, QAccessible::Separator);
    SetAccessibleRole(*kompresespinedit, QAccessible::SpinBox);
    SetAccessibleRole(*flb1, QAccessible::List);

    QWidget::setTabOrder(startb, velikostedit);
    QWidget::setTabOrder(velikostedit, kompresespinedit);
    QWidget::setTabOrder(kompresespinedit, nevkladatchb);
    QWidget::setTabOrder(nevkladatchb, closeb);
    QWidget::setTabOrder(closeb, flb1);
    QWidget::setTabOrder(flb1, otevritvexchb);
    QWidget::setTabOrder(otevritvexchb, zrusitb);
    startb->setFocus(Qt::OtherFocusReason);
}

void TForm1::ConnectHandlers() {
    connect(startb, &QPushButton::clicked, this, AsEvent(this, &TForm1::startbClick));
    connect(zrusitb, &QPushButton::clicked, this, AsEvent(this, &TForm1::zrusitbClick));
    connect(closeb, &QPushButton::clicked, this, AsEvent(this, &TForm1::closebClick));
    connect(Shape1, &TShape::mouseDown, this, AsEvent(this, &TForm1::Shape1MouseDown));
    connect(StatusBar1, &TStatusBar::clicked, this, AsEvent(this, &TForm1::StatusBar1Click));
    // A run that failed ends the program, when a close waited for it, once its error box is
    // closed (closing first would take the box down with the program).
    if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance()))
        connect(application, &TApplication::errorBoxClosed, this,
                AsEvent(this, &TForm1::FinishRunClose));
    new TActivationWatch(this, [this] { FormActivate(); });
    // Keyboard ways to the two companions, which the status bar and the label offer only to the
    // mouse; they change no control and no tab order.
    const auto shortcut = [this](const QKeySequence& keys, void (TForm1::*handler)()) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, AsEvent(this, handler));
    };
    shortcut(QKeySequence(Qt::Key_F4), &TForm1::StatusBar1Click);
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), &TForm1::StatusBar1Click);
    shortcut(QKeySequence(Qt::Key_F1), &TForm1::olabelClick);
    // The swatch takes no focus; this is the keyboard's way to its colour dialog.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_B), &TForm1::Shape1MouseDown);
    // Escape during a run is a click on zrušit; otherwise it does nothing here.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
        if (m_running && zrusitb->isEnabled())
            zrusitb->click();
    });
    velikostedit->installEventFilter(this);
    olabel->installEventFilter(this);
}

void TForm1::SetCompanions(QWidget* aboutWindow, QWidget* directoryWindow,
                           std::function<std::string()> workingFolder) {
    m_aboutWindow = aboutWindow;
    m_directoryWindow = directoryWindow;
    m_workingFolder = std::move(workingFolder);
}

void TForm1::SetFolderChooser(std::function<void(const std::string&)> chooseFolder) {
    m_chooseFolder = std::move(chooseFolder);
    setAcceptDrops(static_cast<bool>(m_chooseFolder));
}

std::string TForm1::WorkingFolder() const {
    return m_workingFolder ? m_workingFolder() : m_startFolder;
}

void TForm1::FormCreate() {
    const TImageSetup setup = LoadImageSetup(m_setupPath);
    velikostedit->setText(QString::fromStdString(setup.velikost_obrazku));
    Shape1->SetBrushColor(setup.barvapozadi);
    kompresespinedit->SetValue(setup.jpegkomprese);
    nevkladatchb->setChecked(setup.nevkladat);
    otevritvexchb->setChecked(setup.otevritvex);
}

void TForm1::FormActivate() {
    StatusBar1->SetSimpleText(QStringLiteral("Vybrat umístění-> ") +
                              QString::fromStdString(WorkingFolder()) + QStringLiteral("/*.jpg"));
}

void TForm1::FormClose() {
    TImageSetup setup;
    setup.velikost_obrazku = velikostedit->text().toStdString();
    setup.barvapozadi = Shape1->BrushColor();
    setup.jpegkomprese = kompresespinedit->Value();
    setup.nevkladat = nevkladatchb->isChecked();
    setup.otevritvex = otevritvexchb->isChecked();
    SaveImageSetup(m_setupPath, setup);
}

void TForm1::startbClick() {
    // Leaving the quality box clamps a typed number before the batch reads it.
    startb->setFocus(Qt::OtherFocusReason);
    if (flb1->List().Count() == 0) {
        Desktop().InfoMessage(kNoPicturesMessage);
        return;
    }
    // The window itself holds the focus during the run: disabling start must not hand it to a
    // control that a stray key (a second Space) would change.
    setFocus(Qt::OtherFocusReason);
    startb->setEnabled(false);
    zrusitb->setEnabled(true);
    m_running = true;
    const auto restoreButtons = [this] {
        m_running = false;
        TakeDeferredClose();
        startb->setEnabled(true);
        zrusitb->setEnabled(false);
        closeb->show();
        closeb->setFocus(Qt::OtherFocusReason);
    };
    // The run keeps to the folder current at its start, and the pictures' names are in it.
    const std::string runFolder = IncludeTrailingPathDelimiter(GetCurrentDir());
    m_host->TakeFailedPicture();
    try {
        ProcessFolder(*m_host);
    } catch (const std::exception& error) {
        restoreButtons();
        const std::string picture = m_host->TakeFailedPicture();
        if (picture.empty())
            throw;
        throw EPictureFailed(error.what(), runFolder + picture);
    } catch (...) {
        restoreButtons();
        throw;
    }
    restoreButtons();
    FinishRunClose();
}

void TForm1::zrusitbClick() {
    zrusitchb->setChecked(!zrusitchb->isChecked());
    pb1->setValue(0);
}

void TForm1::closebClick() {
    close();
}

void TForm1::Shape1MouseDown() {
    if (ColorDialog1.Execute())
        Shape1->SetBrushColor(ColorDialog1.Color());
}

void TForm1::velikosteditKeyPress(QChar key) {
    if (key == u'\r')
        startb->setFocus(Qt::TabFocusReason);
}

void TForm1::olabelClick() {
    if (m_aboutWindow && !m_aboutWindow->isVisible())
        m_aboutWindow->show();
}

void TForm1::StatusBar1Click() {
    if (!m_directoryWindow)
        return;
    // Whatever state it is in (hidden, minimised by its window manager, behind others), back on
    // top; being activated docks it beside this window.
    BringBack(*m_directoryWindow);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        emit closed();
        return;
    }
    // A save that fails leaves here, and the close is abandoned.
    event->ignore();
    if (m_converting) {
        m_closeDuringPicture = true;
        return;
    }
    FormClose();
    if (m_running) {
        // A close during a run ends the program once the start handler has returned.
        m_endAfterRun = true;
        return;
    }
    event->accept();
    emit closed();
}

// A close that came while a picture converted is taken where the run lets the window's input
// run, before the next picture, or once the run is over; it goes through notify as an event of
// its own.
void TForm1::TakeDeferredClose() {
    if (!m_closeDuringPicture)
        return;
    m_closeDuringPicture = false;
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
}

void TForm1::FinishRunClose() {
    if (!m_endAfterRun || m_running)
        return;
    m_closing = true;
    close();
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the window makes it the active one, and so runs FormActivate, also where no window
    // manager hands out the focus by itself.
    if (!event->spontaneous())
        ActivateWhereAllowed(*this);
    if (m_centred)
        return;
    m_centred = true;
    CentreOnScreen(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == velikostedit && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter || !key->text().isEmpty()) {
            const QChar typed = enter ? QChar(u'\r') : key->text().front();
            // The key goes on to the edit whatever the handler does.
            RunAsEvent([&] { velikosteditKeyPress(typed); });
        }
    } else if (watched == olabel && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            olabel->rect().contains(mouse->position().toPoint()))
            RunAsEvent([this] { olabelClick(); });
    }
    return QWidget::eventFilter(watched, event);
}

// A drag is taken only when it carries a folder and no run is going: the cursor refuses the rest.
void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (m_chooseFolder && !m_running && DraggedFolder(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (m_chooseFolder && !m_running && DraggedFolder(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TForm1::dropEvent(QDropEvent* event) {
    const std::optional<std::string> folder = DraggedFolder(event->mimeData());
    if (!m_chooseFolder || m_running || !folder) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // A folder that cannot be entered gets the error box, and the working folder stays.
    RunAsEvent([&] { m_chooseFolder(*folder); });
}
