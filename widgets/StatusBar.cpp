#include "widgets/StatusBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

TStatusBar::TStatusBar(QWidget* parent) : QFrame(parent), m_panel(new QLabel(this)) {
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
    m_panel->setText(text);
}

QString TStatusBar::SimpleText() const {
    return m_panel->text();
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
