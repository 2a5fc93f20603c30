/*
 * Sets up the picture list without reading the folder yet.
 */
#include "ui/FileListBox.h"

TFileListBox::TFileListBox(const std::string& folder, QWidget* parent)
    : QWidget(parent), m_list(folder, kPictureMask) {
    setObjectName(QStringLiteral("flb1"));
    // Without this, showing the parent would show it too.
    hide();
}
