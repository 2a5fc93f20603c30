#pragma once
// What assistive technology reads of a widget whose Qt class says too little: its role (a
// top-level form is a window, not a filler; a drawn swatch is a button; a label that is clicked
// is a link), and where the widget is clicked, a press action that does what the click does.

#include <QAccessible>

#include <functional>

class QWidget;

// press runs queued, once the request that asked for it has been answered, since it may open a
// modal window.
void SetAccessibleRole(QWidget& widget, QAccessible::Role role, std::function<void()> press = {});
