/*
 * Joins a line edit and two arrow buttons into a number box that keeps no number of its own: the
 * edit's text is the only state, and Value parses it at each call. Numbers put in by SetValue or
 * Step are clamped on their way to the text, while SetText and typing are not. The event filter on
 * the edit refuses unsuitable keys, turns Up and Down into steps and calls EditExit when the focus
 * leaves.
 */
#include "widgets/SpinEdit.h"

#include "platform/IntText.h"
#include "widgets/Desktop.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kButtonWidth = 16;

QToolButton* MakeArrow(QWidget* parent, Qt::ArrowType arrow, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setArrowType(arrow);
    // Holding an arrow down repeats clicked, and so Step.
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

TSpinEdit::TSpinEdit(QWidget* parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_up(MakeArrow(this, Qt::UpArrow, "up")),
      m_down(MakeArrow(this, Qt::DownArrow, "down")) {
    m_edit->setObjectName(QStringLiteral("edit"));
    m_edit->installEventFilter(this);
    setFocusProxy(m_edit);
    setFocusPolicy(m_edit->focusPolicy());
    connect(m_up, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(m_down, &QToolButton::clicked, this, [this] { Step(-1); });
    SetValue(0);
}

void TSpinEdit::SetRange(int32_t minValue, int32_t maxValue) {
    m_minValue = minValue;
    // A maximum below the minimum is raised to it, as std::clamp needs ordered bounds. The text
    // stays as it is, even if now out of range.
    m_maxValue = std::max(minValue, maxValue);
}

int32_t TSpinEdit::Value() const {
    return TryStrToInt(m_edit->text().toStdString()).value_or(m_minValue);
}

void TSpinEdit::SetValue(int32_t value) {
    m_edit->setText(QString::number(Clamp(value)));
}

QString TSpinEdit::Text() const {
    return m_edit->text();
}

void TSpinEdit::SetText(const QString& text) {
    m_edit->setText(text);
}

bool TSpinEdit::IsValidChar(QChar c) {
    if (c == u'+' || c == u'-' || (c >= u'0' && c <= u'9'))
        return true;
    if (QLocale().decimalPoint() == QString(c))
        return true;
    // Control characters such as Backspace (0x08) pass so that the edit can act on them; the
    // carriage return is refused, which is how Enter gets its beep.
    return c.unicode() < 0x20 && c != u'\r';
}

int32_t TSpinEdit::Clamp(int64_t value) const {
    return static_cast<int32_t>(std::clamp<int64_t>(value, m_minValue, m_maxValue));
}

void TSpinEdit::Step(int delta) {
    // The sum is made in 64 bits so that a step from the largest int32_t cannot overflow. In the
    // range 0 to 100 a typed 500 steps down to 499 and so becomes 100; text that is no number
    // counts as 0, and a step up gives 1.
    SetValue(Clamp(int64_t{Value()} + delta));
    m_edit->setFocus(Qt::MouseFocusReason);
}

void TSpinEdit::EditExit() {
    const auto number = TryStrToInt(m_edit->text().toStdString());
    // Rewrites only when clamping changes the number, so text such as "+5" is not reformatted.
    if (number && Clamp(*number) != *number)
        SetValue(*number);
}

bool TSpinEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_edit)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusOut) {
        // Another window or a context menu taking the focus is no exit: the box keeps the focus
        // within its window, and a typed 500 still reads 500 when the window is closed.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            EditExit();
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;

    auto* key = static_cast<QKeyEvent*>(event);
    // Tested before the modifiers, so Up and Down step with Control or Alt held as well.
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        Step(key->key() == Qt::Key_Up ? +1 : -1);
        return true;
    }
    // Control and Alt combinations (the clipboard shortcuts among them) type no character.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Keys without text, such as Home, belong to the edit. Delete is named because its text can be
    // 0x7F, which IsValidChar refuses.
    if (!enter && (key->text().isEmpty() || key->key() == Qt::Key_Delete))
        return false;
    const QString typed = enter ? QStringLiteral("\r") : key->text();
    if (std::all_of(typed.begin(), typed.end(), IsValidChar))
        return false;
    Desktop().Beep();
    return true;
}

QSize TSpinEdit::sizeHint() const {
    return m_edit->sizeHint() + QSize(kButtonWidth, 0);
}

void TSpinEdit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int buttons = std::min(kButtonWidth, width());
    // The lower button takes the odd pixel: a height of 23 gives 11 and 12.
    const int upHeight = height() / 2;
    m_edit->setGeometry(0, 0, width() - buttons, height());
    m_up->setGeometry(width() - buttons, 0, buttons, upHeight);
    m_down->setGeometry(width() - buttons, upHeight, buttons, height() - upHeight);
}
