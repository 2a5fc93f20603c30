#pragma once
// Helpers for window tests: the test program's main, and finding a window's controls by object
// name with a clear failure when one is missing. Pictures come from support/Pictures.h.

#include "ui/Application.h"

#include <QObject>
#include <QString>
#include <QTest>

namespace gui_support {

// The child of parent called name, of type T; nullptr when there is none.
template <typename T> T* Find(const QObject* parent, const char* name) {
    return parent->findChild<T*>(QLatin1String(name));
}

} // namespace gui_support

// QTEST_MAIN, with the window program's own application object: start-up state and the
// exception boundary as the program has them.
#define OBRALEC_GUI_TEST_MAIN(TestObject)                                                          \
    int main(int argc, char** argv) {                                                              \
        TApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject test;                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// Finds a control or fails the test function.
#define FIND(var, type, parent, name)                                                              \
    auto* var = gui_support::Find<type>(parent, name);                                             \
    QVERIFY2(var, "no control " name)
