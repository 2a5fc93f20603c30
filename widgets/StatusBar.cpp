#include "widgets/StatusBar.h"

#include "widgets/AccessibleRole.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace {

// text cut to fit width: the end from the last but one '/' (a folder's name and what follows
// it) is kept whole where it fits, and the part before it loses its end; otherwise the middle
// of the whole text goes.
QString ElideKeepingTail(const QString& text, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const qsizetype last = text.lastIndexOf(u'/');
    const qsizetype tailStart = last > 0 ? text.lastIndexOf(u'/', last - 1) : -1;
    if (tailStart > 0) {
        const QString tail = text.mid(tailStart);
        const int headWidth = width - metrics.horizontalAdvance(tail);
        const QString head = metrics.elidedText(text.left(tailStart), Qt::ElideRight, headWidth);
        if (headWidth > 0 && !head.isEmpty())
            return head + tail;
    }
    return metrics.elidedText(text, Qt::ElideMiddle, width);
}

} // namespace

TStatusBar::TStatusBar(QWidget* parent) : QFrame(parent), m_panel(new QLabel(this)) {
    SetAccessibleRole(*this, QAccessible::StatusBar, [this] { emit clicked(); });
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_panel->setObjectName(QStringLiteral("SimplePanel"));
    m_panel->setTextFormat(Qt::PlainText);
    // A long path is cut at the panel's edge rather than widening the window.
    m_panel->setMinimumWidth(0);
    m_panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 0, 3, 0);
    layout->addWidget(m_panel);
}

void TStatusBar::SetSimpleText(const QString& text) {
    m_text = text;
    ShowText();
}

QString TStatusBar::SimpleText() const {
    return m_text;
}

QString TStatusBar::ShownText() const {
    return m_panel->text();
}

void TStatusBar::ShowText() {
    const QString shown =
        ElideKeepingTail(m_text, m_panel->fontMetrics(), m_panel->contentsRect().width());
    m_panel->setText(shown);
    m_panel->setToolTip(shown == m_text ? QString() : m_text);
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The panel has its new width once the layout has placed it.
    if (QLayout* panelLayout = layout())
        panelLayout->activate();
    ShowText();
}

void TStatusBar::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        ShowText();
}

void TStatusBar::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    QFrame::mousePressEvent(event);
}

void TStatusBar::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    QFrame::mouseReleaseEvent(event);
    if (click)
        emit clicked();
}
