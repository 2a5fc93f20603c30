#pragma once
// The About window's build settings; the values come from the build (OBRALEC_HOMEPAGE and
// OBRALEC_CREDIT in the top CMakeLists.txt) and are read nowhere else.

#include <QString>

// The maker's home page, with its scheme.
inline QString HomePageAddress() {
    return QString::fromUtf8(OBRALEC_HOMEPAGE);
}

// The one-line author credit shown on Ctrl+A.
inline QString AuthorCredit() {
    return QString::fromUtf8(OBRALEC_CREDIT);
}

// An address as the label shows it: without its scheme prefix ("https://a.b/" -> "a.b/").
inline QString AddressWithoutScheme(const QString& address) {
    const qsizetype separator = address.indexOf(QStringLiteral("://"));
    return separator < 0 ? address : address.mid(separator + 3);
}
