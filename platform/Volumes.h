#pragma once
// The mounted volumes that stand for drives on this platform: read from the kernel's mount
// table, pseudo file systems left out, each with the kind, label and remote source the drive
// selector shows. Also the per-volume last visited folder, which plays the part of a drive's own
// current folder.

#include <map>
#include <string>
#include <vector>

enum class TVolumeKind { Removable, Fixed, Network, CdRom, Ram };

struct TVolume {
    std::string mountPoint; // absolute, unescaped
    std::string fsType;
    std::string source; // device or remote source as the mount table gives it
    TVolumeKind kind = TVolumeKind::Fixed;
    std::string label;      // volume label as stored; empty when none can be read
    std::string remoteName; // network volumes: the remote source
};

// Where the volume facts come from; tests point these at fixtures.
struct TVolumeSources {
    std::string mountTable = "/proc/self/mountinfo"; // mountinfo or /proc/mounts format
    std::string sysBlock = "/sys/block";             // <disk>/removable, <disk>/<partition>/
    std::string byLabel = "/dev/disk/by-label";      // label -> device links
};

// The volumes of the mount table, sorted by mount point; "/" is always among them. A mount point
// mounted over again is listed once, with its last mount. Unreadable sources give what they can.
std::vector<TVolume> ListVolumes(const TVolumeSources& sources = {});

// The selector's entry text: the mount point where a drive has its letter, then the label in
// brackets (removable volumes: the mount point alone; network: the remote source instead of the
// label). Label and remote source are lower case; the mount point is kept, since paths here are
// case-sensitive.
std::string VolumeEntryText(const TVolume& volume);

// Lower case for UTF-8 text: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters. It is
// shown, so it is no case folding: "ß" and "ς" stay, where FoldCaseUtf8 gives "ss" and "σ".
std::string LowerCaseText(const std::string& text);

// The mount point among mountPoints that holds path (the longest one that is a whole-component
// prefix of it); "/" when none does.
std::string VolumeOf(const std::vector<std::string>& mountPoints, const std::string& path);

// The folder last visited on each volume, as a drive letter's current folder is kept elsewhere.
class TVolumeFolders {
public:
    // The known volumes; a folder visited before is kept if its volume is still among them.
    void SetMountPoints(std::vector<std::string> mountPoints);
    const std::vector<std::string>& MountPoints() const { return m_mountPoints; }

    // Records path (absolute) as the last folder visited on its volume.
    void Visited(const std::string& path);
    // The last folder visited on the volume mounted at mountPoint; the mount point at first.
    std::string LastVisited(const std::string& mountPoint) const;

private:
    std::vector<std::string> m_mountPoints{"/"};
    std::map<std::string, std::string> m_last;
};
