#pragma once
// Helpers for window tests: small JPEG files made on the spot, and finding a window's controls
// by object name with a clear failure when one is missing.

#include <QObject>
#include <QString>
#include <QTest>

#include <cstdint>
#include <string>

namespace gui_support {

// Writes a baseline width x height JPEG of a colour gradient (quality 90) to path.
void WriteJpeg(const std::string& path, int32_t width, int32_t height);

// The child of parent called name, of type T; nullptr when there is none.
template <typename T> T* Find(const QObject* parent, const char* name) {
    return parent->findChild<T*>(QLatin1String(name));
}

} // namespace gui_support

// Finds a control or fails the test function.
#define FIND(var, type, parent, name)                                                              \
    auto* var = gui_support::Find<type>(parent, name);                                             \
    QVERIFY2(var, "no control " name)
