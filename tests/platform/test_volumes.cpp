/*
 * Checks which mounted volumes are listed, the text shown for each, and which folder is remembered
 * per volume. Most listing tests read mount tables, block devices and labels from fixture folders,
 * so the machine's own mounts do not affect them. The text and path helpers are called directly
 * with small tables. The folder memory holds state, so there the order of visits and of setting
 * the mount points is part of the test.
 */
#include "platform/Volumes.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using testing_support::Fixture;

namespace {

// Only the mount table varies; block devices and labels are the same for both table formats.
TVolumeSources FixtureSources(const std::string& table) {
    return {Fixture("volumes/" + table), Fixture("volumes/sys/block"), Fixture("volumes/by-label")};
}

// The entry text is the mount point in its own spelling, then a lowered label in brackets or a
// lowered remote name. Without a label, fixed and RAM volumes show "[]" and removable ones
// nothing.
struct ExpectedVolume {
    std::string mountPoint;
    TVolumeKind kind;
    std::string entryText;
};

void ExpectVolumes(const std::vector<TVolume>& volumes,
                   const std::vector<ExpectedVolume>& expected) {
    // Fatal, because the loop indexes volumes by the expected count. Entries are compared by
    // position, so a wrong sort order fails too.
    ASSERT_EQ(volumes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].mountPoint);
        EXPECT_EQ(volumes[i].mountPoint, expected[i].mountPoint);
        EXPECT_EQ(volumes[i].kind, expected[i].kind);
        EXPECT_EQ(VolumeEntryText(volumes[i]), expected[i].entryText);
    }
}

TEST(Volumes, MountInfoGivesOneEntryPerRealVolumeSortedByMountPoint) {
    // Left out: proc, sysfs, devtmpfs, devpts, cgroup2, autofs, the tmpfs mounts of /dev and
    // /run, gvfs, a snap image and a container's overlay; /mnt/stick is mounted twice.
    ExpectVolumes(
        ListVolumes(FixtureSources("mountinfo")),
        {
            {"/", TVolumeKind::Fixed, "/ []"},
            {"/home", TVolumeKind::Fixed, "/home [fotky čr]"},
            {"/media/alice/CAMERA", TVolumeKind::Removable, "/media/alice/CAMERA"},
            {"/media/cdrom", TVolumeKind::CdRom, "/media/cdrom [ubuntu 24]"},
            {"/mnt/photo archive", TVolumeKind::Network, "/mnt/photo archive nas:/export/photos"},
            {"/mnt/share", TVolumeKind::Network, "/mnt/share //nas/public"},
            {"/mnt/stick", TVolumeKind::Removable, "/mnt/stick"},
            {"/tmp", TVolumeKind::Ram, "/tmp []"},
        });
}

TEST(Volumes, VolumeFieldsKeepTheStoredSpelling) {
    const std::vector<TVolume> volumes = ListVolumes(FixtureSources("mountinfo"));
    ASSERT_GE(volumes.size(), 6u);
    // Indices follow the sort by mount point: 1 is /home, 4 is /mnt/photo archive, 6 is
    // /mnt/stick. The label keeps its capitals here, though the entry text shows "fotky čr".
    EXPECT_EQ(volumes[1].label, "Fotky ČR");
    EXPECT_EQ(volumes[1].source, "/dev/sda1");
    EXPECT_EQ(volumes[4].remoteName, "nas:/export/Photos");
    EXPECT_EQ(volumes[6].fsType, "vfat");
}

TEST(Volumes, MountsFormatIsReadAndTheRootIsAlwaysThere) {
    ExpectVolumes(ListVolumes(FixtureSources("mounts")),
                  {
                      {"/", TVolumeKind::Fixed, "/ []"},
                      {"/mnt/my stick", TVolumeKind::Removable, "/mnt/my stick"},
                      {"/mnt/share", TVolumeKind::Network, "/mnt/share //nas/public"},
                  });
}

// Missing sources are not an error: the list still holds a fixed root without a label.
TEST(Volumes, UnreadableSourcesGiveTheRootAlone) {
    const std::vector<TVolume> volumes =
        ListVolumes({"/nonexistent/mountinfo", "/nonexistent/block", "/nonexistent/by-label"});
    ExpectVolumes(volumes, {{"/", TVolumeKind::Fixed, "/ []"}});
}

TEST(Volumes, NetworkVolumeWithoutRemoteNameShowsItsLabel) {
    TVolume volume{"/mnt/n", "9p", "none", TVolumeKind::Network, "Host", ""};
    EXPECT_EQ(VolumeEntryText(volume), "/mnt/n [host]");
}

// Unlike folding, lowering accepts invalid bytes and leaves "ß" and final sigma alone. The "×"
// lies among the Latin-1 capitals but has no lower case; adding 0x20 to that whole range would
// turn it into "÷".
TEST(Volumes, LowerCaseText) {
    const std::pair<std::string, std::string> cases[] = {
        {"DATA 01", "data 01"},
        {"ŽLUŤOUČKÝ KŮŇ", "žluťoučký kůň"},
        {"ÀÉÎÕÜ×", "àéîõü×"},
        {"ΑΒΓ", "αβγ"},
        {"ПРИВЕТ Ё", "привет ё"},
        {"", ""},
        {"already lower", "already lower"},
        {"日本", "日本"},
        {"AÁBCČDĎEÉĚFGHIÍJKLMNŇOÓPQRŘSŠTŤUÚŮVWXYÝZŽ", "aábcčdďeéěfghiíjklmnňoópqrřsštťuúůvwxyýzž"},
        {"STRAßE ΣΑΣ ς İ", "straße σασ ς i"},      // shown, so lowered rather than case-folded
        {"DATA\xFF\xC4", "data\xFF\xC4"},          // bytes that are not UTF-8 stay
        {"\xC1\x81\xED\xA0\x80", "a\xED\xA0\x80"}, // an overlong "A" is lowered, a surrogate kept
    };
    for (const auto& [text, lower] : cases)
        EXPECT_EQ(LowerCaseText(text), lower) << text;
}

// A prefix counts only up to a slash or the end of the path: /media/usb2 starts with the text
// /media/usb, yet belongs to the root. Where several match, as for /media/usb/inner/x, the longest
// wins.
TEST(Volumes, VolumeOfTakesTheLongestWholeComponentPrefix) {
    const std::vector<std::string> mountPoints = {"/", "/media/usb", "/media/usb/inner", "/home"};
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/"},
        {"/etc", "/"},
        {"/media/usb", "/media/usb"},
        {"/media/usb/photos", "/media/usb"},
        {"/media/usb2", "/"},
        {"/media/usb/inner/x", "/media/usb/inner"},
        {"/homework", "/"},
        {"/home/alice", "/home"},
    };
    for (const auto& [path, volume] : cases)
        EXPECT_EQ(VolumeOf(mountPoints, path), volume) << path;
}

TEST(Volumes, EachVolumeKeepsItsLastVisitedFolder) {
    TVolumeFolders folders;
    folders.Visited("/media/usb/photos"); // before the volumes are known: taken as the root's
    // Hands the earlier visit on to /media/usb, which leaves the root, like the unvisited /home,
    // with its own mount point as the answer.
    folders.SetMountPoints({"/", "/media/usb", "/home"});
    EXPECT_EQ(folders.LastVisited("/media/usb"), "/media/usb/photos");
    EXPECT_EQ(folders.LastVisited("/"), "/");
    EXPECT_EQ(folders.LastVisited("/home"), "/home");

    folders.Visited("/home/alice");
    folders.Visited("/etc");
    // A visit to the mount point itself counts as well and replaces the photos folder.
    folders.Visited("/media/usb");
    EXPECT_EQ(folders.LastVisited("/home"), "/home/alice");
    EXPECT_EQ(folders.LastVisited("/"), "/etc");
    EXPECT_EQ(folders.LastVisited("/media/usb"), "/media/usb");
}

} // namespace
