#pragma once
// Handlers that run as events of their own, so that their exceptions meet the application's one
// exception boundary in its event dispatch.

#include <functional>

// Runs handler as an event of its own, sent at once through the application's event dispatch:
// for a handler that Qt calls outside any event, or one of two handlers that a single Qt event
// carries. An exception from it ends at the application's exception boundary, as one from any
// other handler does, and the caller goes on.
void RunAsEvent(const std::function<void()>& handler);

// A slot for connect() that runs object's handler through RunAsEvent, so that an exception from it
// meets the boundary at once instead of passing the frames of the Qt widget whose signal called
// it (Qt's widgets are built without exception support: their destructors would be skipped).
template <typename Object, typename... Args>
auto AsEvent(Object* object, void (Object::*handler)(Args...)) {
    return [object, handler](Args... args) { RunAsEvent([&] { (object->*handler)(args...); }); };
}
