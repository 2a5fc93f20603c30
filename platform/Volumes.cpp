/*
 * Turns a mount table into the list of volumes offered to the user, and remembers the folder last
 * visited on each. ListVolumes takes the table line by line: the line is parsed and unescaped,
 * Classify gives the mount a kind or leaves it out, and a device gets its label from the label
 * links. The table, the links and the block device folder are read from the places TVolumeSources
 * names. TVolumeFolders files paths by mount point through VolumeOf, so it needs SetMountPoints
 * again whenever the mounts change.
 */
#include "platform/Volumes.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// What is kept of one table line: the octal escapes in source and mountPoint are already undone,
// while fsType stands as it was read.
struct TMount {
    std::string source, mountPoint, fsType;
};

// Mount tables escape space, tab, newline and backslash as \ooo.
std::string UnescapeOctal(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is kept as an ordinary character. \040
        // gives 0 * 64 + 4 * 8 + 0 = 32, a space; i then skips the digits, and the loop's own step
        // the backslash.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<long>(i) + 1,
                        field.begin() + static_cast<long>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// udev escapes unsafe characters of a label link's name as \xHH.
std::string UnescapeHex(const std::string& name) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // \x2f gives 2 * 16 + 15 = 47, a slash, which a link's name could not hold unescaped.
        // Anything that is not \x and two hex digits is copied as it is.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
            hex(name[i + 3]) >= 0) {
            out += static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3]));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

// Splits at blanks, so it must run before the escapes are undone: a mount point with a space in it
// would otherwise fall into two fields.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; in >> field;)
        fields.push_back(field);
    return fields;
}

// One line of /proc/self/mountinfo ("id parent dev root mount opts [tags] - type source opts")
// or of /proc/mounts ("source mount type opts dump pass").
bool ParseMountLine(const std::string& line, TMount& mount) {
    const std::vector<std::string> f = SplitFields(line);
    // The number of tags before the lone "-" varies, so type and source are found from the dash
    // and the mount point from the start. In "36 25 8:1 / /home rw shared:1 - ext4 /dev/sda1 rw"
    // they are ext4, /dev/sda1 and f[4], /home.
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (dash != f.end() && dash - f.begin() >= 6 && f.end() - dash >= 3) {
        mount = {UnescapeOctal(*(dash + 2)), UnescapeOctal(f[4]), *(dash + 1)};
        return true;
    }
    // A line that has a dash but too few fields around it is refused, not read as the short form,
    // whose fields stand elsewhere.
    if (f.size() >= 3 && dash == f.end()) {
        mount = {UnescapeOctal(f[0]), UnescapeOctal(f[1]), f[2]};
        return true;
    }
    return false;
}

// Strictly below folder: /media itself is not under /media, and the slash test keeps /mediacenter
// out. With "/" as folder it fails for /home, so callers deal with the root themselves.
bool IsUnder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// The kernel's and the service manager's own mounts, which hold no user files.
bool IsSystemArea(const std::string& mountPoint) {
    // /run/user/1000 is a system area, but /run/media and what lies below it is not, since
    // removable disks are mounted there.
    if (IsUnder(mountPoint, "/run"))
        return !(mountPoint == "/run/media" || IsUnder(mountPoint, "/run/media"));
    return mountPoint == "/proc" || mountPoint == "/sys" || mountPoint == "/dev" ||
           mountPoint == "/run" || IsUnder(mountPoint, "/proc") || IsUnder(mountPoint, "/sys") ||
           IsUnder(mountPoint, "/dev");
}

// Types are compared whole, so each FUSE variant needs an entry of its own. A type in none of
// these sets is listed only if its source starts with /dev/ or it is mounted on the root.
const std::set<std::string> kNetworkTypes = {
    "nfs",  "nfs4",   "cifs",      "smb3",        "smbfs",     "sshfs",          "fuse.sshfs",
    "9p",   "afs",    "davfs",     "fuse.davfs2", "ncpfs",     "coda",           "ceph",
    "gfs2", "lustre", "glusterfs", "fuse.rclone", "fuse.s3fs", "fuse.glusterfs", "fuse.cephfs"};
const std::set<std::string> kCdRomTypes = {"iso9660", "udf"};
const std::set<std::string> kRamTypes = {"tmpfs", "ramfs"};
// Disk file systems that may sit on a source outside /dev (a ZFS dataset, say).
const std::set<std::string> kDiskTypes = {
    "ext2",     "ext3",     "ext4",    "xfs",  "btrfs", "vfat", "msdos",   "exfat",
    "ntfs",     "ntfs3",    "fuseblk", "f2fs", "jfs",   "hfs",  "hfsplus", "zfs",
    "bcachefs", "reiserfs", "nilfs2",  "ufs",  "minix", "erofs"};
// Backed by a device, yet images of software rather than places for files.
const std::set<std::string> kImageTypes = {"squashfs"};

// A file that is missing, unreadable or empty counts as no.
bool ReadsOne(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    return in >> value && value == "1";
}

// Follows links such as those in /dev/mapper to the device's own name, by which the labels and the
// block device folder are searched. Where the path cannot be resolved, its last part serves:
// /dev/sdb1 gives sdb1.
std::string DeviceName(const std::string& source) {
    std::error_code ec;
    const fs::path resolved = fs::canonical(source, ec);
    return (ec ? fs::path(source) : resolved).filename().string();
}

// A device is removable when its disk says so; a partition's disk is the folder it sits in.
bool IsRemovableDevice(const std::string& device, const std::string& sysBlock) {
    std::error_code ec;
    if (fs::exists(fs::path(sysBlock) / device / "removable", ec))
        return ReadsOne(fs::path(sysBlock) / device / "removable");
    // A partition has no folder at the top level: for sdb1 the disks are tried in turn until
    // sdb/sdb1 exists, and sdb/removable answers for it.
    for (auto it = fs::directory_iterator(sysBlock, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (fs::exists(it->path() / device, ec))
            return ReadsOne(it->path() / "removable");
    }
    return false;
}

// Maps a device name to its label: a link DATA to ../../sdb1 gives sdb1 the label DATA. A folder
// that cannot be read gives an empty map, so volumes merely go without labels.
std::map<std::string, std::string> LabelsByDevice(const std::string& byLabel) {
    std::map<std::string, std::string> labels;
    std::error_code ec;
    for (auto it = fs::directory_iterator(byLabel, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        // An error code apart from the loop's, so that an entry that is not a link is skipped
        // without ending the walk.
        std::error_code linkError;
        const fs::path target = fs::read_symlink(it->path(), linkError);
        if (!linkError)
            labels[target.filename().string()] = UnescapeHex(it->path().filename().string());
    }
    return labels;
}

// Returns false, with kind left unset, for a mount that is not to be listed. The order of the
// tests matters: network, optical and memory file systems return at once, so a disc mounted under
// /media stays CdRom and does not become Removable.
bool Classify(const TMount& mount, const TVolumeSources& sources, TVolumeKind& kind) {
    const std::string& type = mount.fsType;
    // Tested first, so the root is listed whatever its type. It does not return here, so a root on
    // a removable disk is still marked Removable below.
    if (mount.mountPoint == "/") {
        // A container's root is an overlay, yet it is the one disk the program sees.
        kind = TVolumeKind::Fixed;
    } else if (IsSystemArea(mount.mountPoint)) {
        return false;
    } else if (kNetworkTypes.count(type)) {
        kind = TVolumeKind::Network;
        return true;
    } else if (kCdRomTypes.count(type)) {
        kind = TVolumeKind::CdRom;
        return true;
    } else if (kRamTypes.count(type)) {
        kind = TVolumeKind::Ram;
        return true;
    } else if (kImageTypes.count(type) ||
               !(kDiskTypes.count(type) || mount.source.rfind("/dev/", 0) == 0)) {
        // The image test comes before the source test, so a squashfs on /dev/loop0 is left out
        // although its source is a device.
        return false;
    } else {
        kind = TVolumeKind::Fixed;
    }
    const bool mediaFolder =
        IsUnder(mount.mountPoint, "/media") || IsUnder(mount.mountPoint, "/run/media");
    if (mediaFolder || (mount.source.rfind("/dev/", 0) == 0 &&
                        IsRemovableDevice(DeviceName(mount.source), sources.sysBlock)))
        kind = TVolumeKind::Removable;
    return true;
}

} // namespace

// The map keeps one volume for each mount point and sorts them by path, so "/" comes first in the
// result. A table that cannot be read leaves just that one.
std::vector<TVolume> ListVolumes(const TVolumeSources& sources) {
    std::map<std::string, TVolume> byMountPoint;
    const std::map<std::string, std::string> labels = LabelsByDevice(sources.byLabel);
    std::ifstream table(sources.mountTable);
    for (std::string line; std::getline(table, line);) {
        TMount mount;
        if (!ParseMountLine(line, mount) || mount.mountPoint.empty() ||
            mount.mountPoint.front() != '/')
            continue;
        // A later mount on the same point hides the earlier one, whatever it is.
        byMountPoint.erase(mount.mountPoint);
        TVolumeKind kind;
        // kind has no value until Classify returns true, so nothing may read it before this test.
        if (!Classify(mount, sources, kind))
            continue;
        TVolume volume{mount.mountPoint, mount.fsType, mount.source, kind, {}, {}};
        if (mount.source.rfind("/dev/", 0) == 0) {
            const auto label = labels.find(DeviceName(mount.source));
            if (label != labels.end())
                volume.label = label->second;
        }
        // A source of "none" names no server, so remoteName stays empty and VolumeEntryText falls
        // back to the form with the label.
        if (kind == TVolumeKind::Network && mount.source != "none")
            volume.remoteName = mount.source;
        byMountPoint[mount.mountPoint] = std::move(volume);
    }
    // The list is never empty, and the "/" that VolumeOf falls back on has a volume to go with it.
    if (!byMountPoint.count("/"))
        byMountPoint["/"] = TVolume{"/", {}, {}, TVolumeKind::Fixed, {}, {}};
    std::vector<TVolume> volumes;
    for (auto& entry : byMountPoint)
        volumes.push_back(std::move(entry.second));
    return volumes;
}

// A fixed volume labelled DATA on /data reads "/data [data]", and "/data []" without a label. A
// network one reads "/mnt/n server:/share", and a removable one shows its mount point alone.
std::string VolumeEntryText(const TVolume& volume) {
    switch (volume.kind) {
    case TVolumeKind::Removable:
        return volume.mountPoint;
    case TVolumeKind::Network:
        if (!volume.remoteName.empty())
            return volume.mountPoint + " " + LowerCaseText(volume.remoteName);
        break;
    default:
        break;
    }
    return volume.mountPoint + " [" + LowerCaseText(volume.label) + "]";
}

namespace {

char32_t LowerCodePoint(char32_t c) {
    // 0xD7 is the multiplication sign, which stands among the capitals but has no small letter.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 0x20;
    // Must come before the pairs below, which would turn 0x130 into 0x131, the dotless i.
    if (c == 0x130)
        return U'i';
    if (c == 0x178)
        return 0xFF;
    // Latin Extended-A pairs each capital with the small letter after it.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return c % 2 == 0 ? c + 1 : c;
    // Here the capitals are the odd ones: 0x17D gives 0x17E, whereas above 0x10C gives 0x10D.
    // 0x138, 0x149 and 0x17F lie outside these ranges and stay as they are.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return c % 2 == 1 ? c + 1 : c;
    if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F))
        return c + 0x20;
    if (c >= 0x400 && c <= 0x40F)
        return c + 0x50;
    return c;
}

} // namespace

// Bytes that form no valid character are copied unchanged, so a broken name keeps them. The length
// may shrink: the overlong C1 81 comes out as the single byte 61.
std::string LowerCaseText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        // An overlong two-byte form (C1 81) is lowered as the letter it spells.
        const TUtf8Char c = DecodeUtf8(text, i, TUtf8Overlong::Accepted);
        // Only one- and two-byte characters hold the letters that change; the rest is copied.
        if (c.valid && c.length <= 2)
            AppendUtf8(out, LowerCodePoint(c.codePoint));
        else
            out.append(text, i, c.length);
        i += c.length;
    }
    return out;
}

// The longest mount point that holds path wins, in whatever order they are given: with /media and
// /media/stick, /media/stick/a belongs to the second and /media/sticker to the first. Paths are
// compared as text, with no links followed.
std::string VolumeOf(const std::vector<std::string>& mountPoints, const std::string& path) {
    std::string best = "/";
    for (const std::string& mountPoint : mountPoints) {
        if (mountPoint.size() > best.size() && (path == mountPoint || IsUnder(path, mountPoint)))
            best = mountPoint;
    }
    return best;
}

// Files the remembered folders under the new mount points; one whose volume is gone passes to the
// mount that now holds its path. Where two meet, emplace keeps the first in the old order: once
// /media/stick is gone, "/" keeps its own /home/x rather than take /media/stick/a.
void TVolumeFolders::SetMountPoints(std::vector<std::string> mountPoints) {
    m_mountPoints = std::move(mountPoints);
    std::map<std::string, std::string> kept;
    for (const auto& entry : m_last)
        kept.emplace(VolumeOf(m_mountPoints, entry.second), entry.second);
    m_last = std::move(kept);
}

void TVolumeFolders::Visited(const std::string& path) {
    m_last[VolumeOf(m_mountPoints, path)] = path;
}

// Looks up with find, since operator[] would add an empty entry. A volume not yet visited gives
// its own mount point; whether the folder still exists is not checked.
std::string TVolumeFolders::LastVisited(const std::string& mountPoint) const {
    const auto found = m_last.find(mountPoint);
    return found != m_last.end() ? found->second : mountPoint;
}
