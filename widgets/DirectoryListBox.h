#pragma once
// A directory list: the path from the root down to the working folder, then the working folder's
// subfolders, one row each, indented by depth. Double-click or Enter opens the highlighted row,
// which makes its folder the process's current directory and the working folder, tells the
// owner's follower and reports the change.

#include "platform/Volumes.h"

#include <QListWidget>

#include <functional>
#include <string>
#include <vector>

class TDirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    // Starts in the process's current directory; the rows are made at the first showing.
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    // Called with the new working folder at every change of folder, once the rows show it and
    // before changed(); an exception from it ends the change there.
    void SetFolderFollower(std::function<void(const std::string&)> follower) {
        m_follower = std::move(follower);
    }

    // The working folder, as the current-directory query reports it.
    const std::string& Directory() const { return m_directory; }

    // The folder that opening row leads to.
    std::string RowPath(int row) const;
    // How far row is indented, in steps: the root 0, each row of the path one more.
    int RowDepth(int row) const;
    // The row of the working folder itself.
    int WorkingRow() const { return m_workingRow; }

    // Opens row; nothing happens when it leads to the working folder. EInOutError when the
    // folder cannot be entered, and then nothing has changed.
    void OpenRow(int row);
    // Makes path the working folder, as opening its row would; nothing happens when it is the
    // working folder already. EInOutError when it cannot be entered, and then nothing has changed.
    void SetDirectory(const std::string& path);

    // The volumes the drive selector offers, so that each keeps its last visited folder.
    void SetMountPoints(std::vector<std::string> mountPoints);
    // Goes to the folder last visited on the volume at mountPoint, unless the working folder is
    // on it already. EInOutError when that folder cannot be entered; nothing has changed then.
    void SetDrive(const std::string& mountPoint);
    // The volume that holds the working folder.
    std::string Drive() const;

signals:
    // The working folder changed (after the rows and the follower followed it).
    void changed();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void ChangeTo(const std::string& path);
    void BuildRows();
    void AddRow(const QString& text, const std::string& path, int depth, const QIcon& icon);

    std::string m_directory;
    std::function<void(const std::string&)> m_follower;
    TVolumeFolders m_volumeFolders;
    int m_workingRow = -1;
    bool m_rowsMade = false;
};
