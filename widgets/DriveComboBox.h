#pragma once
// A drive selector: a drop-down list of the mounted volumes with a picture per kind, made once
// at the first showing. Choosing an entry sends the linked directory list to the folder last
// visited on that volume; the selector follows the list when the list moves to another volume.

#include "platform/Volumes.h"

#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

class TDirectoryListBox;

class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* parent = nullptr);

    // The directory list that a choice acts on (not owned).
    void SetDirList(TDirectoryListBox* dirList);
    // Where the entries come from (the mount table by default); read once, at the first showing.
    void SetVolumeSource(std::function<std::vector<TVolume>()> source) {
        m_volumeSource = std::move(source);
    }

    const std::vector<TVolume>& Volumes() const { return m_volumes; }
    // The mount point of the selected volume; empty before the entries are made.
    const std::string& Drive() const { return m_drive; }

    // A choice of entry index by the user. Choosing the selected volume does nothing; otherwise
    // the volume becomes the selected one, even when the directory list then fails to enter it
    // with EInOutError.
    void ChooseEntry(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void MakeEntries();
    void FollowDirList();
    void SelectDrive(const std::string& mountPoint);

    TDirectoryListBox* m_dirList = nullptr;
    std::function<std::vector<TVolume>()> m_volumeSource;
    std::vector<TVolume> m_volumes;
    std::string m_drive;
    bool m_entriesMade = false;
};
