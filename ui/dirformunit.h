#pragma once
// The working-directory window: a drive selector above a directory list whose folder is the
// working folder. It docks beside the main window whenever it becomes active and writes each new
// folder into the main window's status bar.

#include <QMargins>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <optional>

#include <string>

class TDirectoryListBox;
class TDriveComboBox;
class TForm1;

class Tdirform : public QWidget {
    Q_OBJECT
public:
    // The directory list starts in the current directory and is linked to form1's file list.
    explicit Tdirform(TForm1& form1, QWidget* parent = nullptr);

    // The working folder, as the current-directory query reports it.
    std::string WorkingFolder() const;
    // Makes folder the working folder exactly as opening it in the list does; EInOutError when it
    // cannot be entered, and then nothing has changed.
    void ChooseFolder(const std::string& folder);

    TDriveComboBox* dcb1 = nullptr;
    TDirectoryListBox* dlb1 = nullptr;

    void FormActivate();
    void dlb1Change();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Places the window's frame at the main window's top, with its outer height, kDockOffset
    // pixels right of its left edge (inside the screen's available area).
    void Dock();
    void DockAgainIfFramesChanged();

    TForm1& m_form1;
    // The frames as the last docking saw them; nothing until the first docking.
    std::optional<QMargins> m_dockedFrame;
    QSize m_dockedMainSize;
    QRect m_wantedFrame;
    int m_redocks = 0;
};
