#include "ui/Unit2.h"

#include "ui/BuildInfo.h"
#include "widgets/AccessibleRole.h"
#include "widgets/AsEvent.h"
#include "widgets/Desktop.h"
#include "widgets/FormLook.h"
#include "widgets/WindowFrame.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QShowEvent>

#include <algorithm>

namespace {

constexpr char16_t kCtrlA = 1;

} // namespace

Toform::Toform(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("oform"));
    setWindowTitle(QStringLiteral("Domovská stránka"));
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(192, 58);
    setFont(FormFont(11));
    // No control takes the focus, so the window itself receives the keys.
    setFocusPolicy(Qt::StrongFocus);

    Label1 = new QLabel(AddressWithoutScheme(HomePageAddress()), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(13, 16, 170, 20);
    Label1->setFont(FormFont(16));
    StyleAsLink(Label1);
    SetAccessibleRole(*Label1, QAccessible::Link,
                      [this] { RunAsEvent([this] { Label1Click(); }); });
    SetAccessibleRole(*this, QAccessible::Dialog);
    KeepWindowSize(*this);
    // Tall enough for the whole line and its underline in whatever face stands in for the
    // designed one; the text starts at the top, where the designed label had it.
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->resize(Label1->width(), std::max(Label1->height(), LinkHeight(Label1->font())));
    Label1->installEventFilter(this);
}

void Toform::Label1Click() {
    Desktop().OpenUrl(HomePageAddress());
}

void Toform::FormKeyDown(int key) {
    if (key == Qt::Key_Escape)
        close();
}

void Toform::FormKeyPress(QChar key) {
    if (key == QChar(kCtrlA))
        Desktop().InfoMessage(AuthorCredit());
}

void Toform::showEvent(QShowEvent* event) {
    CentreOnScreen(this);
    QWidget::showEvent(event);
    // Opened, the window takes the keyboard at once, so Escape closes it straight away.
    if (!event->spontaneous())
        ActivateWhereAllowed(*this);
}

void Toform::keyPressEvent(QKeyEvent* event) {
    // Two handlers of their own, as a key down and the character it types are two events.
    RunAsEvent([&] { FormKeyDown(event->key()); });
    // Platforms differ in the text they give Ctrl+letter; the control character is what counts.
    QChar typed = event->text().isEmpty() ? QChar() : event->text().front();
    if ((event->modifiers() & Qt::ControlModifier) && event->key() >= Qt::Key_A &&
        event->key() <= Qt::Key_Z)
        typed = QChar(static_cast<char16_t>(event->key() - Qt::Key_A + 1));
    if (!typed.isNull())
        RunAsEvent([&] { FormKeyPress(typed); });
    event->accept();
}

bool Toform::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Label1) {
        // A click is a left press and release over the label, as a button takes it.
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_labelPressed = true;
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            const bool inside =
                Label1->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint());
            const bool clicked = m_labelPressed && inside;
            m_labelPressed = false;
            if (clicked)
                RunAsEvent([this] { Label1Click(); });
        }
    }
    return QWidget::eventFilter(watched, event);
}
