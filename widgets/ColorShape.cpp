/*
 * Paints a colour swatch that signals mouse presses, and gives the desktop's colour picker a
 * colour that lasts from one run to the next.
 */
#include "widgets/ColorShape.h"

#include "widgets/AccessibleRole.h"
#include "widgets/Desktop.h"

#include <QMouseEvent>
#include <QPainter>

TShape::TShape(QWidget* parent) : QWidget(parent) {
    SetAccessibleRole(*this, QAccessible::Button, [this] { emit mouseDown(Qt::LeftButton); });
}

void TShape::SetBrushColor(TColor color) {
    m_brushColor = color;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    const TRgb rgb = ColorToRgb(m_brushColor);
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(QColor(rgb.r, rgb.g, rgb.b));
    // The one-pixel outline reaches one pixel past the given size, so a 20-pixel-wide widget
    // passes 19 and fills columns 0 to 19.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TShape::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    emit mouseDown(event->button());
}

bool TColorDialog::Execute() {
    const auto chosen = Desktop().PickColor(m_color);
    if (!chosen)
        return false;
    m_color = *chosen;
    return true;
}
