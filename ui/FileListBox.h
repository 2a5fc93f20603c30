#pragma once
// The hidden file list of the main window: a widget that is never shown and only carries the
// JPEG file list, so that the window's other parts reach it by name like any control.

#include "ui/FileList.h"

#include <QWidget>

#include <string>

class TFileListBox : public QWidget {
    Q_OBJECT
public:
    // folder: the folder listed, normally the current directory at start-up.
    TFileListBox(const std::string& folder, QWidget* parent = nullptr);

    TFileList& List() { return m_list; }
    const TFileList& List() const { return m_list; }

private:
    TFileList m_list;
};
