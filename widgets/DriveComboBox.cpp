/*
 * Fills the box with one entry per volume at the first showing and keeps its selection in step
 * with a linked directory list. An entry's index is also its index in m_volumes, since MakeEntries
 * builds both in one order. A user's choice runs through ChooseEntry to the list, and a move of
 * the list comes back through FollowDirList. Both end in SelectDrive, whose setCurrentIndex emits
 * no activated, so a followed move is not taken for a choice.
 */
#include "widgets/DriveComboBox.h"

#include "platform/FileSystem.h"
#include "widgets/AsEvent.h"
#include "widgets/DirectoryListBox.h"

#include <QAbstractItemView>
#include <QStyle>

namespace {

QStyle::StandardPixmap KindPicture(TVolumeKind kind) {
    switch (kind) {
    case TVolumeKind::Removable:
        return QStyle::SP_DriveFDIcon;
    case TVolumeKind::Network:
        return QStyle::SP_DriveNetIcon;
    case TVolumeKind::CdRom:
        return QStyle::SP_DriveCDIcon;
    case TVolumeKind::Ram:
        // The style has no RAM disk picture; the computer stands for its memory.
        return QStyle::SP_ComputerIcon;
    case TVolumeKind::Fixed:
        break;
    }
    return QStyle::SP_DriveHDIcon;
}

} // namespace

TDriveComboBox::TDriveComboBox(QWidget* parent)
    : QComboBox(parent), m_volumeSource([] { return ListVolumes(); }) {
    setEditable(false);
    connect(this, &QComboBox::activated, this, AsEvent(this, &TDriveComboBox::ChooseEntry));
}

void TDriveComboBox::SetDirList(TDirectoryListBox* dirList) {
    // Without this a replaced list would go on triggering FollowDirList.
    if (m_dirList)
        disconnect(m_dirList, nullptr, this, nullptr);
    m_dirList = dirList;
    if (m_dirList)
        connect(m_dirList, &TDirectoryListBox::changed, this, &TDriveComboBox::FollowDirList);
}

void TDriveComboBox::ChooseEntry(int index) {
    if (index < 0 || index >= static_cast<int>(m_volumes.size()))
        return;
    const std::string mountPoint = m_volumes[static_cast<size_t>(index)].mountPoint;
    // Qt emits activated even when the current entry is picked again.
    if (mountPoint == m_drive)
        return;
    SelectDrive(mountPoint);
    if (m_dirList)
        m_dirList->SetDrive(mountPoint);
}

void TDriveComboBox::showEvent(QShowEvent* event) {
    if (!m_entriesMade)
        MakeEntries();
    QComboBox::showEvent(event);
}

void TDriveComboBox::MakeEntries() {
    // Every later show passes through showEvent too; the flag keeps the entries from being added
    // twice.
    m_entriesMade = true;
    m_volumes = m_volumeSource();
    std::vector<std::string> mountPoints;
    for (const TVolume& volume : m_volumes) {
        addItem(style()->standardIcon(KindPicture(volume.kind)),
                QString::fromStdString(VolumeEntryText(volume)));
        mountPoints.push_back(volume.mountPoint);
    }
    // Mount points are long beside drive letters: let the drop-down list be wider than the box.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * view()->frameWidth());
    if (m_dirList) {
        m_dirList->SetMountPoints(std::move(mountPoints));
        SelectDrive(m_dirList->Drive());
    } else {
        SelectDrive(VolumeOf(mountPoints, GetCurrentDir()));
    }
}

void TDriveComboBox::FollowDirList() {
    // Before the first showing there is nothing to select; MakeEntries asks the list itself.
    if (m_entriesMade && m_dirList)
        SelectDrive(m_dirList->Drive());
}

// When no volume has this mount point, m_drive still takes it and the shown entry stays.
void TDriveComboBox::SelectDrive(const std::string& mountPoint) {
    m_drive = mountPoint;
    for (size_t i = 0; i < m_volumes.size(); ++i) {
        if (m_volumes[i].mountPoint == mountPoint)
            setCurrentIndex(static_cast<int>(i));
    }
}
