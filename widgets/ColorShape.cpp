#include "widgets/ColorShape.h"

#include "widgets/Desktop.h"

#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>

namespace {

// The swatch as assistive technology sees it: a button, its press a left-button press.
class TShapeAccessible : public QAccessibleWidget {
public:
    explicit TShapeAccessible(TShape* shape) : QAccessibleWidget(shape, QAccessible::Button) {}

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& actionName) override {
        if (actionName != pressAction())
            return;
        // The handler may open a modal dialog: it runs once the request has been answered.
        QMetaObject::invokeMethod(
            static_cast<TShape*>(widget()),
            [shape = static_cast<TShape*>(widget())] { emit shape->mouseDown(Qt::LeftButton); },
            Qt::QueuedConnection);
    }
};

QAccessibleInterface* ShapeAccessibleFactory(const QString&, QObject* object) {
    if (auto* shape = qobject_cast<TShape*>(object))
        return new TShapeAccessible(shape);
    return nullptr;
}

} // namespace

TShape::TShape(QWidget* parent) : QWidget(parent) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(ShapeAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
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
