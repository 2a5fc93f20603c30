#include "widgets/AccessibleRole.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace {

// Carried by the widget as a child, so that it lives exactly as long as the widget.
class TAccessibleRoleTag : public QObject {
    Q_OBJECT
public:
    TAccessibleRoleTag(QWidget& widget, QAccessible::Role role, std::function<void()> press)
        : QObject(&widget), m_role(role), m_press(std::move(press)) {}

    QAccessible::Role Role() const { return m_role; }
    const std::function<void()>& Press() const { return m_press; }

private:
    QAccessible::Role m_role;
    std::function<void()> m_press;
};

class TRoleAccessible : public QAccessibleWidget {
public:
    TRoleAccessible(QWidget* widget, const TAccessibleRoleTag& tag)
        : QAccessibleWidget(widget, tag.Role()), m_tag(&tag) {}

    // A label's name is its text, as Qt's own interface for it has it.
    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = widget()->property("text").toString();
        return text;
    }
    QStringList actionNames() const override {
        return m_tag && m_tag->Press() ? QStringList{pressAction()}
                                       : QAccessibleWidget::actionNames();
    }
    void doAction(const QString& actionName) override {
        if (!m_tag || !m_tag->Press() || actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        QMetaObject::invokeMethod(widget(), m_tag->Press(), Qt::QueuedConnection);
    }

private:
    QPointer<const TAccessibleRoleTag> m_tag;
};

QAccessibleInterface* RoleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    const auto* tag = widget->findChild<TAccessibleRoleTag*>(QString(), Qt::FindDirectChildrenOnly);
    return tag ? new TRoleAccessible(widget, *tag) : nullptr;
}

} // namespace

void SetAccessibleRole(QWidget& widget, QAccessible::Role role, std::function<void()> press) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(RoleFactory);
        return true;
    }();
    (void)factoryInstalled;
    delete widget.findChild<TAccessibleRoleTag*>(QString(), Qt::FindDirectChildrenOnly);
    new TAccessibleRoleTag(widget, role, std::move(press));
    // An interface that Qt made before (a name or a text set on the widget makes one) would be
    // kept for good: it is dropped, and the next request makes this one.
    if (QAccessibleInterface* cached = QAccessible::queryAccessibleInterface(&widget);
        cached && !dynamic_cast<TRoleAccessible*>(cached))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(cached));
}

#include "AccessibleRole.moc"
