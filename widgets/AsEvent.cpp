/*
 * Turns a plain callback into a Qt event: a receiver made for one call gets an event of a type
 * registered here and runs the callback from its event().
 */
#include "widgets/AsEvent.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace {

const QEvent::Type kHandlerEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class THandlerRunner : public QObject {
public:
    explicit THandlerRunner(const std::function<void()>& handler) : m_handler(handler) {}

protected:
    bool event(QEvent* event) override {
        if (event->type() != kHandlerEvent)
            return QObject::event(event);
        m_handler();
        return true;
    }

private:
    // A reference is enough, since sendEvent returns only after the handler has run.
    const std::function<void()>& m_handler;
};

} // namespace

void RunAsEvent(const std::function<void()>& handler) {
    THandlerRunner runner(handler);
    QEvent event(kHandlerEvent);
    QCoreApplication::sendEvent(&runner, &event);
}
